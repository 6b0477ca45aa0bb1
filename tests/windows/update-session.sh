#!/usr/bin/env bash
# Installing and updating on Windows, end to end under wine on a virtual display:
#   update-session.sh INSTALLER NEXT_INSTALLER NEXT_VERSION INVOKE STANDIN DEVSERVER STATE OUT
# INSTALLER installs this build's version, NEXT_INSTALLER the next one (both made by
# scripts/make-windows-installer.sh, Authenticode-signed with STATE's test certificate);
# INVOKE is mk-invoke.exe, whose updater (the launcher's own) takes the update; STANDIN the
# stand-in runtime's folder; DEVSERVER the Linux dev server; STATE the dev state folder.
# 1. Silent install into a fresh prefix: files, shortcut, uninstall entry; signatures.
#    Where it installs: a folder given with /D, the installed one from its entry only while
#    that is the launcher's own, never a folder of other files or a link; an install that
#    fails while writing leaves the launcher that was there.
# 2. The dev server offers the next version's installer: signed by another key, or signed
#    for another version, it is refused and nothing changes.
# 3. Signed right: checked, downloaded, verified, started passively; the old process ends
#    with 0, the installer replaces the program, updates the entry and starts the new
#    launcher (its page session runs over the stand-in); the player's data is untouched.
# 4. Silent uninstall: the program, shortcut and entry go, the player's data stays; with
#    /REMOVEDATA the data goes too, but not what a link inside it leads to.
set -euo pipefail
installer=$1 next_installer=$2 next_version=$3 invoke=$4 standin=$5 devserver=$6 state=$7 out=$8
: "${DISPLAY:?runs on a display: xvfb-run -a -s '-screen 0 1920x1080x24' $0 ...}"
fail() { echo "FAILED: $*" >&2; exit 1; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

rm -rf "$out"
mkdir -p "$out"
export WINEPREFIX=$out/wineprefix WINEDEBUG=-all
unset WAYLAND_DISPLAY
mkdir -p "$WINEPREFIX"
wineboot -i >/dev/null 2>&1
wineserver -w
server_pid=""
cleanup() {
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
}
trap cleanup EXIT
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1

local=$WINEPREFIX/drive_c/users/$(id -un)/AppData/Local
[ -d "$local" ] || local=$(find "$WINEPREFIX/drive_c/users" -maxdepth 3 -type d -path '*/AppData/Local' | head -n 1)
program_dir=$local/Programs/Marrowkeeper
shortcut=$(dirname "$local")/Roaming/Microsoft/Windows/Start\ Menu/Programs/Marrowkeeper.lnk
entry='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\com.lumenharbor.marrowkeeper'
entry_value() { wine reg query "$entry" /v "$1" 2>/dev/null | tr -d '\r' | awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^ +/, ""); print }'; }
version_of() { strings -el "$1" | grep -A1 -x 'ProductVersion' | tail -n 1; }
exit_of() { local status=0; "$@" >/dev/null 2>&1 || status=$?; echo "$status"; }
wait_gone() { for _ in $(seq 1 100); do [ ! -e "$1" ] && return; sleep 0.1; done; }

# --- 1. install ------------------------------------------------------------------------
for signed in "$installer" "$next_installer"; do
  osslsigncode verify -CAfile "$state/ca.crt" -in "$signed" >/dev/null || fail "$signed: signature"
done
# A folder of the player's choosing, kept by the next install without /D.
custom=$local/Games/Marrowkeeper
[ "$(exit_of wine "$installer" /S "/D=$(windows_path "$custom")")" = 0 ] || fail "install into $custom"
[ "$(exit_of wine "$installer" /S)" = 0 ] || fail "the install over $custom"
[ -f "$custom/marrowkeeper.exe" ] && [ ! -e "$program_dir" ] || fail "the entry's folder was not kept"
wine "$custom/uninstall.exe" /S || true
wait_gone "$custom/marrowkeeper.exe"

# Folders of other files, given with /D or written into the entry, are never used.
foreign=$local/Documents
mkdir -p "$foreign" "$out/elsewhere"
echo "the player's" >"$foreign/letter.txt"
ln -sfn "$out/elsewhere" "$local/Linked"
for refused in "$foreign" "$local/Linked"; do
  [ "$(exit_of wine "$installer" /S "/D=$(windows_path "$refused")")" = 2 ] || fail "an install into $refused was not refused"
done
[ -z "$(ls "$out/elsewhere")" ] && [ "$(ls "$foreign")" = letter.txt ] || fail "the refused installs wrote"
wine reg add "$entry" /v InstallLocation /d "$(windows_path "$foreign")" /f >/dev/null 2>&1
wine "$installer" /S || fail "the silent install ended with $?"
[ "$(ls "$foreign")" = letter.txt ] || fail "the install followed the entry into $foreign"
[ -f "$program_dir/marrowkeeper.exe" ] || fail "no program in $program_dir"
[ -f "$program_dir/uninstall.exe" ] || fail "no uninstaller"
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
for signed in "$program_dir/marrowkeeper.exe" "$program_dir/uninstall.exe"; do
  osslsigncode verify -CAfile "$state/ca.crt" -in "$signed" >/dev/null || fail "$signed: signature"
done
old_version=$(entry_value DisplayVersion)
echo "installed $old_version: $(entry_value DisplayName), $(entry_value Publisher), $(entry_value EstimatedSize) KiB"
[ "$(entry_value DisplayName)" = Marrowkeeper ] || fail "entry's name"
[ "$(entry_value Publisher)" != "" ] || fail "entry's publisher"
case "$(entry_value QuietUninstallString)" in *'uninstall.exe" /S') ;; *) fail "no quiet uninstall";; esac
case "$(entry_value DisplayIcon)" in *marrowkeeper.exe,0) ;; *) fail "entry's icon";; esac
old_program=$(sha256sum <"$program_dir/marrowkeeper.exe")

# An install that cannot write the whole program (here: the file-size limit) fails and
# leaves the installed one whole.
wine cmd /c exit >/dev/null 2>&1
status=$( (ulimit -f 1024; exit_of wine "$next_installer" /S) )
[ "$status" != 0 ] || fail "an install that could not write reported success"
[ "$(sha256sum <"$program_dir/marrowkeeper.exe")" = "$old_program" ] || fail "a failed install damaged the program"
[ "$(entry_value DisplayVersion)" = "$old_version" ] || fail "a failed install changed the entry"
echo "install: the entry's folder kept, foreign folders and links refused, a failed write harmless"

# The player's data: the game, its saved data, the web view's profile with the session.
mkdir -p "$local/Marrowkeeper/Game" "$local/Marrowkeeper/Saved" "$local/com.lumenharbor.marrowkeeper/webview"
echo '{"version": "1.0.3"}' >"$local/Marrowkeeper/Game/installed.json"
echo progress >"$local/Marrowkeeper/Saved/slot1.sav"
echo session >"$local/com.lumenharbor.marrowkeeper/webview/Cookies"
# The launcher's own log is not the player's data: it grows with every start.
data_sum() { (cd "$local" && find Marrowkeeper com.lumenharbor.marrowkeeper -type f -not -path '*/logs/*' -exec sha256sum {} + | sort); }
data_before=$(data_sum)

# --- 2. refused releases ---------------------------------------------------------------
port=18743
sign() {  # KEY VERSION: the next installer signed as a release of VERSION
  minisign -S -s "$1" -m "$next_installer" -x "$out/next.minisig" \
    -t "marrowkeeper $2 windows-x86_64-nsis" >/dev/null
}
serve() {
  [ -z "$server_pid" ] || { kill "$server_pid"; wait "$server_pid" 2>/dev/null || true; }
  "$devserver" --port $port --release-version "$next_version" --release-installer "$next_installer" \
    --release-signature-file "$out/next.minisig" --release-platform windows-x86_64-nsis \
    >>"$out/server.log" 2>&1 &
  server_pid=$!
  for _ in $(seq 1 50); do
    curl -s --cacert "$state/ca.crt" "https://localhost:$port/api/launcher/launcher.json" >/dev/null && return
    sleep 0.1
  done
  fail "the dev server did not start"
}
update() {  # the launcher's updater: check, then download, verify and install in one process
  local status=0
  WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$(windows_path "$standin") \
  MK_STANDIN_REPORT=$(windows_path "$out/report.jsonl") \
    wine "$invoke" --api-origin "https://localhost:$port" 'plugin:updater|check' '{}' \
    'plugin:updater|download_and_install' '{"rid":1,"onEvent":null}' >"$out/update.log" 2>&1 || status=$?
  echo "$status"
}
minisign -G -W -p "$out/stranger.pub" -s "$out/stranger.key" >/dev/null
for refusal in stranger other-version; do
  if [ $refusal = stranger ]; then
    sign "$out/stranger.key" "$next_version"
    reason="the signature was made with another key"
  else
    sign "$state/updater.key" 9.9.9
    reason="the signature names version 9.9.9, not the offered $next_version"
  fi
  serve
  status=$(update)
  echo "$refusal: exit $status: $(cat "$out/update.log")"
  [ "$status" = 1 ] || fail "$refusal: the update was not refused"
  # The check itself succeeds: the offer is refused when its download is verified.
  grep -q "^ok .*\"version\":\"$next_version\"" "$out/update.log" || fail "$refusal: no offer of $next_version"
  grep -qF "$reason" "$out/update.log" || fail "$refusal: not refused for its signature"
  [ "$(entry_value DisplayVersion)" = "$old_version" ] || fail "$refusal: the entry changed"
  [ "$(sha256sum <"$program_dir/marrowkeeper.exe")" = "$old_program" ] || fail "$refusal: the program changed"
done

# --- 3. the update ----------------------------------------------------------------------
sign "$state/updater.key" "$next_version"
serve
rm -f "$out/report.jsonl"
status=$(update)
echo "update: exit $status: $(cat "$out/update.log")"
[ "$status" = 0 ] || fail "the updating process ended with $status, not 0"
for _ in $(seq 1 600); do
  [ "$(entry_value DisplayVersion)" = "$next_version" ] && grep -q '"check":"released"' "$out/report.jsonl" 2>/dev/null && break
  sleep 0.1
done
[ "$(entry_value DisplayVersion)" = "$next_version" ] || fail "the entry says $(entry_value DisplayVersion)"
[ "$(version_of "$program_dir/marrowkeeper.exe")" = "$next_version" ] || fail "the program was not replaced"
grep -q '"check":"navigate","ok":true' "$out/report.jsonl" 2>/dev/null || fail "the new launcher did not start"
[ "$(data_sum)" = "$data_before" ] || fail "the player's data changed"
echo "updated to $next_version; the new launcher ran its page session"

# --- 4. uninstall -----------------------------------------------------------------------
wine "$program_dir/uninstall.exe" /S || true
for _ in $(seq 1 100); do  # the uninstaller runs on from a copy of itself
  [ ! -e "$program_dir/marrowkeeper.exe" ] && [ -z "$(entry_value DisplayName)" ] && break
  sleep 0.1
done
[ ! -e "$program_dir/marrowkeeper.exe" ] || fail "the program is still there"
[ ! -e "$shortcut" ] || fail "the shortcut is still there"
[ -z "$(entry_value DisplayName)" ] || fail "the entry is still there"
[ "$(data_sum)" = "$data_before" ] || fail "the uninstaller touched the player's data"

# Removing the data never follows a link out of it (a directory link reads as a junction).
wine "$next_installer" /S || fail "the reinstall ended with $?"
mkdir -p "$out/outside"
echo "not the launcher's" >"$out/outside/keep.txt"
ln -sfn "$out/outside" "$local/Marrowkeeper/Game/link"
wine "$program_dir/uninstall.exe" /S /REMOVEDATA || true
wait_gone "$local/Marrowkeeper/Saved"
[ ! -e "$local/Marrowkeeper/Saved" ] && [ ! -e "$local/com.lumenharbor.marrowkeeper/webview" ] || fail "/REMOVEDATA left the data"
[ -f "$out/outside/keep.txt" ] || fail "/REMOVEDATA followed a link out of the data"
echo "update session passed"
