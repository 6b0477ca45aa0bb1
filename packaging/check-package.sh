#!/usr/bin/env bash
# Builds the Debian package from a release build folder (the `package` preset),
# checks it with lintian and for anything of development in the program,
# unpacks it into a scratch folder and starts the unpacked launcher once
# against a dev server, trusting the dev authority only the way a user adds a
# trust anchor: the window must appear, its page must reach the server, and a
# click on its close button must end it with 0.
# Usage: check-package.sh BUILD_DIR DEVSERVER DEV_STATE_DIR  (as root, under a display)
set -euo pipefail
build=$1
devserver=$2
dev_state=$3
scratch=$(mktemp -d)
server_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -TERM "$app_pid" 2>/dev/null || true
  if [ -n "$server_pid" ]; then kill -TERM "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$scratch"
}
trap cleanup EXIT

fail() { echo "check-package: $*" >&2; exit 1; }

(cd "$build" && cpack --config CPackConfig.cmake -B "$scratch/out" >"$scratch/cpack.log") \
  || { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$(ls "$scratch"/out/*.deb)
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# The dependencies come from dpkg-shlibdeps, so the web view's library must be among them.
depends=$(dpkg-deb -f "$deb" Depends)
echo "depends: $depends"
grep -q 'libwebkit2gtk-4.1-0' <<<"$depends" || fail "Depends lacks the web view library"

# Errors fail the check; warnings are shown.
lintian --fail-on error --tag-display-limit 0 "$deb" | tee "$scratch/lintian.log" || fail "lintian found errors"

root="$scratch/root"
dpkg-deb -x "$deb" "$root"
for f in usr/bin/marrowkeeper usr/share/applications/com.lumenharbor.marrowkeeper.desktop \
         usr/share/icons/hicolor/48x48/apps/com.lumenharbor.marrowkeeper.png \
         usr/share/icons/hicolor/256x256/apps/com.lumenharbor.marrowkeeper.png \
         usr/share/man/man1/marrowkeeper.1.gz usr/share/doc/marrowkeeper/copyright; do
  [ -e "$root/$f" ] || fail "missing from the package: /$f"
done
# What players install carries nothing of development: no trusted dev authority, no
# pinned dev server certificate, no automation switch. (A certificate built in is its
# PEM text; its Base64 body's first line is unique to it.)
program="$root/usr/bin/marrowkeeper"
if grep -qaF "$(sed -n 2p "$dev_state/ca.crt")" "$program"; then
  fail "the packaged program trusts the development certificate authority"
fi
if grep -qaF "$(sed -n 2p "$dev_state/server.crt")" "$program"; then
  fail "the packaged program pins the dev server's certificate"
fi
if grep -qaF -- "--automation" "$program"; then fail "the packaged program accepts --automation"; fi

desktop-file-validate "$root/usr/share/applications/com.lumenharbor.marrowkeeper.desktop" \
  || fail "the desktop entry does not validate"
exec_line=$(sed -n 's/^Exec=//p' "$root/usr/share/applications/com.lumenharbor.marrowkeeper.desktop")
[ -x "$root/usr/bin/$exec_line" ] || fail "the desktop entry's Exec ($exec_line) is not the packaged program"

# The launcher's API origin is fixed when it is built; a dev build talks to port 8443.
"$devserver" --port 8443 --control >"$scratch/server.out" 2>"$scratch/server.log" &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q '^mk-devserver listening on ' "$scratch/server.out" 2>/dev/null && break
  sleep 0.1
done
grep -q '^mk-devserver listening on ' "$scratch/server.out" || { cat "$scratch/server.log" >&2; fail "dev server did not start"; }

export HOME="$scratch/home" XDG_DATA_HOME="$scratch/home/data" XDG_CACHE_HOME="$scratch/home/cache"
export LOCALAPPDATA="$scratch/home/local" WEBKIT_DISABLE_COMPOSITING_MODE=1
mkdir -p "$HOME"
# The dev authority joins the system's trust store as an administrator would add it,
# but only inside a mount namespace of this run: the host's store is left alone. In a
# chroot the root is no mount point and cannot be made private; there the mounts must
# be private already, or the bind mount would reach the system's namespace.
store=/etc/ssl/certs/ca-certificates.crt
propagation=private
if ! unshare --mount --propagation private true 2>/dev/null; then
  case "$(findmnt -n -o PROPAGATION --target "$store" 2>/dev/null)" in
    *shared*) fail "cannot add the dev authority for this run only: the mount holding $store is shared" ;;
  esac
  propagation=unchanged
fi
cat "$store" "$dev_state/ca.crt" >"$scratch/ca-certificates.crt"
unshare --mount --propagation "$propagation" sh -c \
  'mount --bind "$1" "$2" && exec "$3"' \
  sh "$scratch/ca-certificates.crt" "$store" "$program" >"$scratch/app.log" 2>&1 &
app_pid=$!

window=$(timeout 30 xdotool search --sync --onlyvisible --name '^Marrowkeeper$' | head -1) \
  || { cat "$scratch/app.log" >&2; fail "no launcher window appeared"; }

count_url=https://localhost:8443/__control/counts
reached=""
for _ in $(seq 1 150); do
  if curl -sf --cacert "$dev_state/ca.crt" "$count_url" | grep -q '"/api/auth/get-session"'; then
    reached=yes
    break
  fi
  sleep 0.1
done
[ -n "$reached" ] || { cat "$scratch/app.log" >&2; fail "the packaged launcher's page never reached the server"; }

# Close it as a player would: the page's own close button, top right.
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove $((X + 1280 - 24)) $((Y + 18)) click 1
for _ in $(seq 1 100); do
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$app_pid" 2>/dev/null; then fail "the launcher did not close"; fi
status=0
wait "$app_pid" || status=$?
app_pid=""
[ "$status" -eq 0 ] || { cat "$scratch/app.log" >&2; fail "the launcher exited with $status"; }
echo "the packaged launcher started, reached the dev server and closed with 0"
