#!/usr/bin/env bash
# Shows that a newcomer on a fresh Debian 12 gets a working `make test` and
# `make run`: a minimal bookworm system made with debootstrap, a clean clone of
# the committed branch inside it, and both commands run there as root with the
# environment a fresh root login has. Run by hand: it takes an hour or more and
# about 15 GB.
# --help says how.
set -euo pipefail

top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
default_dir=/work/tmp-fresh-debian
clone_in_system=/root/marrowkeeper

usage() {
  cat <<EOF
Usage: scripts/fresh-debian-check.sh [options]

Makes a minimal Debian 12 (bookworm, amd64) system with debootstrap in a scratch
folder, clones the committed branch of this repository into it
($clone_in_system; never the working tree) and runs there, as root with the
environment a fresh root login has (HOME, PATH, USER, LOGNAME, SHELL, TERM=dumb; no
LANG or LC_*, as a fresh system names no locale) and no display:
  make test   whole output in LOG/make-test.log
  make run    output in LOG/make-run.log; once the window has started (build/screenshots/
              appears), it runs for SEC seconds more and is then stopped with SIGINT. It
              must still be running then, stop on SIGINT, and have saved a PNG screenshot:
              the newest is copied to LOG/screenshot.png
make run runs after make test even when make test failed. The last line printed, also written to LOG/result.txt, gives the date, how long
each step took and the outcome. The exit code is 0 only when every step that ran
passed. Needs root (debootstrap, mounts, chroot); installs debootstrap if missing.

Packages come from the Debian mirror the host's APT uses (bookworm, and
bookworm-updates and bookworm-security where the host has them), the page's from
the npm registry. CA certificates the host added itself (/usr/local/share/
ca-certificates, as on a network that intercepts TLS) are given to the system and,
through cafile in the system npm's /etc/npmrc, to npm; without them nothing could be fetched
over HTTPS from such a network. The system shares the host's network: run this
while nothing else runs make test or make run on the machine, as both use fixed
ports (the dev API server's) and X displays that would collide.

Options:
  --dir DIR            the scratch folder for the system (default $default_dir).
                       A folder that is not empty is refused unless --reuse is given.
  --reuse              use the system already in DIR instead of making one (a new clone
                       is made all the same). What earlier runs installed stays in it, so
                       only a new folder shows what a first install does.
  --log-dir DIR        logs, the screenshot and result.txt (default DIR-logs)
  --branch NAME        the branch or tag to clone (default main)
  --prepare-only       stop right before make test: make the system, clone, mount, check
                       that a shell starts in it and that its package sources answer (and
                       the npm registry, through the system's npm, when an earlier run left
                       one there), unmount. Leaves DIR ready for --reuse.
  --skip-test          run make run only
  --skip-run           run make test only
  --test-timeout MIN   limit of make test, and of what make run installs and builds before
                       its window starts, in minutes (default 90)
  --run-seconds SEC    how long the window runs before SIGINT (default 240)
  -h, --help           this text

A folder this leaves behind has nothing mounted in it; remove it with
  rm -rf --one-file-system DIR
EOF
}

say() { echo "fresh-debian-check: $*"; }
usage_error() {
  echo "fresh-debian-check: $*" >&2
  echo "see --help" >&2
  exit 2
}

original_args=("$@")
dir=$default_dir
log_dir=""
branch=main
reuse=false
prepare_only=false
skip_test=false
skip_run=false
test_minutes=90
run_seconds=240
while [ $# -gt 0 ]; do
  opt=$1
  value=""
  has_value=false
  case $opt in
    --*=*) value=${opt#*=} opt=${opt%%=*} has_value=true; shift ;;
    --dir | --log-dir | --branch | --test-timeout | --run-seconds)
      [ $# -ge 2 ] || usage_error "$opt needs a value"
      value=$2 has_value=true
      shift 2
      ;;
    *) shift ;;
  esac
  case $opt in
    --dir | --log-dir | --branch | --test-timeout | --run-seconds)
      [ -n "$value" ] || usage_error "$opt needs a value" ;;
    *) [ "$has_value" = false ] || usage_error "$opt takes no value" ;;
  esac
  case $opt in
    --dir) dir=$value ;;
    --log-dir) log_dir=$value ;;
    --branch) branch=$value ;;
    --test-timeout) test_minutes=$value ;;
    --run-seconds) run_seconds=$value ;;
    --reuse) reuse=true ;;
    --prepare-only) prepare_only=true ;;
    --skip-test) skip_test=true ;;
    --skip-run) skip_run=true ;;
    -h | --help) usage; exit 0 ;;
    *) usage_error "unknown option: $opt" ;;
  esac
done

[[ $test_minutes =~ ^[1-9][0-9]*$ ]] || usage_error "--test-timeout takes whole minutes"
[[ $run_seconds =~ ^[1-9][0-9]*$ ]] || usage_error "--run-seconds takes whole seconds"
if [ "$skip_test" = true ] && [ "$skip_run" = true ]; then
  usage_error "--skip-test with --skip-run leaves nothing to run (--prepare-only stops before both)"
fi
if [ "$prepare_only" = true ]; then skip_test=true skip_run=true; fi

dir=$(realpath -m -- "$dir")
log_dir=$(realpath -m -- "${log_dir:-$dir-logs}")
# Mount points are matched as text against /proc/mounts, which escapes blanks;
# plain names keep that exact.
for path in "$dir" "$log_dir"; do
  [[ $path =~ ^(/[A-Za-z0-9._+-]+)+$ ]] || usage_error "use a plain absolute folder name (letters, digits, . _ + -): $path"
done
case "$dir/" in "$top"/*) usage_error "the system cannot go inside the repository: $dir" ;; esac
case "$top/" in "$dir"/*) usage_error "the repository is inside $dir" ;; esac
case "$log_dir/" in "$dir"/*) usage_error "the logs go beside the system, not inside it: $log_dir" ;; esac

[ "$(id -u)" -eq 0 ] || usage_error "needs root: debootstrap, mount and chroot"
for tool in git timeout flock unshare chroot mount umount; do
  command -v "$tool" >/dev/null || usage_error "needs $tool on the host"
done
git -C "$top" rev-parse --verify --quiet "refs/heads/$branch^{commit}" >/dev/null ||
  git -C "$top" rev-parse --verify --quiet "refs/tags/$branch^{commit}" >/dev/null ||
  usage_error "no branch or tag $branch in $top"

# Every mount is made in a mount namespace of this script's own, so none of them
# (/dev bound into the system above all) can outlive it in the host's tree, even
# if it is killed before it can unmount.
if [ -z "${FRESH_CHECK_PRIVATE_MOUNTS:-}" ] && unshare --mount --propagation private true 2>/dev/null; then
  export FRESH_CHECK_PRIVATE_MOUNTS=1
  exec unshare --mount --propagation private -- "$BASH" "${BASH_SOURCE[0]}" "${original_args[@]}"
fi
[ -n "${FRESH_CHECK_PRIVATE_MOUNTS:-}" ] ||
  say "no private mount namespace here: mounting in the host's tree (undone on exit)"

# --- the steps and the outcome line ------------------------------------------------

steps=(system clone chroot test run)
declare -A step_time=() step_result=()
current_step=""
step_started=0
started_at=$(date -u +%Y-%m-%dT%H:%M:%SZ)
commit="(not cloned)"
child=""
mounted=false

duration() {
  local s=$1
  if [ "$s" -ge 3600 ]; then
    printf '%dh%02dm%02ds' $((s / 3600)) $((s % 3600 / 60)) $((s % 60))
  elif [ "$s" -ge 60 ]; then
    printf '%dm%02ds' $((s / 60)) $((s % 60))
  else
    printf '%ds' "$s"
  fi
}

begin_step() {
  current_step=$1
  step_started=$SECONDS
  say "== $1"
}

# end_step RESULT: passed, failed, reused (a system from an earlier run) or interrupted.
end_step() {
  step_time[$current_step]=$((SECONDS - step_started))
  step_result[$current_step]=$1
  current_step=""
}

summary_line() {
  local step result list="" failed=""
  for step in "${steps[@]}"; do
    result=${step_result[$step]:-skipped}
    case $result in
      skipped | reused) list+="${list:+, }$step $result" ;;
      passed) list+="${list:+, }$step $(duration "${step_time[$step]}")" ;;
      *)
        list+="${list:+, }$step $(duration "${step_time[$step]}") ($result)"
        failed+="${failed:+, }$step"
        ;;
    esac
  done
  local outcome=passed
  if [ -n "$failed" ]; then
    outcome="failed ($failed)"
  elif [ "$1" -ne 0 ]; then
    outcome="failed (between steps)"
  fi
  printf '%s %s@%s: total %s; %s; %s\n' "$started_at" "$branch" "$commit" \
    "$(duration "$SECONDS")" "$list" "$outcome"
}

all_passed() {
  local step
  for step in "${steps[@]}"; do
    case ${step_result[$step]:-skipped} in passed | skipped | reused) ;; *) return 1 ;; esac
  done
}

# --- mounts and processes in the system ---------------------------------------------

# Mount points below the system (not the folder itself, which may be a mount of its own).
mounts_below() {
  local target
  while read -r _ target _; do
    case $target in "$dir"/*) printf '%s\n' "$target" ;; esac
  done </proc/mounts
}

# Processes whose root is the system: only ever ones this script started there.
system_pids() {
  local p root
  for p in /proc/[0-9]*; do
    root=$(readlink "$p/root" 2>/dev/null) || continue
    case $root in "$dir" | "$dir"/*) printf '%s\n' "${p#/proc/}" ;; esac
  done
}

list_processes() {
  ps -o pid=,args= -p "$(
    IFS=,
    echo "$*"
  )" 2>/dev/null | sed 's/^/  /' || true
}

# What a command leaves running after it ends, a developer would be left with too.
# Lists what runs in the system under the heading "still running in the system$1";
# fails when nothing does.
list_leftovers() {
  local pids
  mapfile -t pids < <(system_pids)
  [ ${#pids[@]} -gt 0 ] || return 1
  say "still running in the system$1:"
  list_processes "${pids[@]}"
}

report_leftovers() {
  list_leftovers " after $1" || true
}

stop_system_processes() {
  local pids
  list_leftovers ", stopped now" || return 0
  mapfile -t pids < <(system_pids)
  kill -TERM "${pids[@]}" 2>/dev/null || true
  for _ in $(seq 1 20); do
    sleep 0.5
    mapfile -t pids < <(system_pids)
    [ ${#pids[@]} -gt 0 ] || return 0
  done
  kill -KILL "${pids[@]}" 2>/dev/null || true
  sleep 1
}

# Deepest first; a mount still busy is detached, which takes it out of the tree
# at once. Returns non-zero when something could not be taken away.
unmount_all() {
  local mounts m round
  for round in 1 2 3; do
    mapfile -t mounts < <(mounts_below | LC_ALL=C sort -r -u)
    [ ${#mounts[@]} -gt 0 ] || return 0
    for m in "${mounts[@]}"; do
      if [ "$round" -lt 3 ]; then umount "$m" 2>/dev/null || true; else umount -l "$m" 2>/dev/null || true; fi
    done
  done
  mapfile -t mounts < <(mounts_below)
  [ ${#mounts[@]} -eq 0 ] && return 0
  say "STILL MOUNTED below $dir; do not delete it before these are unmounted:"
  printf '  %s\n' "${mounts[@]}" >&2
  return 1
}

mount_system() {
  mounted=true
  mount -t proc -o nosuid,nodev,noexec proc "$dir/proc"
  # Read-only: nothing run in the system may change the host's kernel settings.
  mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$dir/sys" 2>/dev/null || mount --bind /sys "$dir/sys"
  # Only /dev itself is bound (not its submounts); made private so that what is
  # mounted on it below never reaches the host's /dev.
  mount --bind /dev "$dir/dev"
  mount --make-private "$dir/dev"
  mount --bind /dev/pts "$dir/dev/pts"
  mount -t tmpfs -o nosuid,nodev,mode=1777 shm "$dir/dev/shm"
}

stop_child() {
  [ -n "$child" ] || return 0
  if kill -0 "$child" 2>/dev/null; then
    kill -TERM "$child" 2>/dev/null || true
  fi
  wait "$child" 2>/dev/null || true
  child=""
}

finish() {
  local status=$?
  trap - EXIT INT TERM HUP
  set +e
  stop_child
  if [ -n "$current_step" ]; then
    if [ -n "${interrupted:-}" ]; then end_step interrupted; else end_step failed; fi
  fi
  stop_system_processes
  if unmount_all; then
    [ "$mounted" = false ] || say "unmounted: nothing is mounted below $dir"
  else
    status=1
  fi
  local line
  line=$(summary_line "$status")
  mkdir -p "$log_dir"
  echo "$line" >"$log_dir/result.txt"
  echo "$line"
  if [ -n "${interrupted:-}" ]; then exit "$interrupted"; fi
  if [ "$status" -eq 0 ] && ! all_passed; then status=1; fi
  exit "$status"
}

fail() {
  say "$*" >&2
  exit 1
}

# run_logged LOG LIMIT_SECONDS COMMAND...: COMMAND in the background under a time
# limit, all its output appended to LOG, so that a signal to this script is seen
# at once (and passed on by finish) rather than when COMMAND ends.
run_logged() {
  local log=$1 limit=$2
  shift 2
  timeout -k 60 "$limit" "$@" </dev/null >>"$log" 2>&1 &
  child=$!
  local status=0
  # (quiet: bash would report a killed job on its own)
  { wait "$child" || status=$?; } 2>/dev/null
  child=""
  return "$status"
}

show_tail() {
  say "last lines of $1:"
  tail -n 40 "$1" | sed 's/^/  | /'
}

# --- the scratch folder ---------------------------------------------------------------

mkdir -p "$dir" "$log_dir"
exec 9<"$dir"
flock -n 9 || fail "another check is using $dir"

if [ -n "$(mounts_below)" ]; then
  say "something is already mounted below $dir (not by this run):" >&2
  mounts_below | sed 's/^/  /' >&2
  exit 1
fi

has_system() {
  [ -f "$dir/etc/debian_version" ] && [ -x "$dir/usr/bin/apt-get" ] && [ -x "$dir/bin/bash" ] &&
    [ ! -e "$dir/debootstrap" ] && grep -qx 'VERSION_CODENAME=bookworm' "$dir/usr/lib/os-release"
}

make_system=true
if [ -n "$(ls -A "$dir")" ]; then
  [ "$reuse" = true ] || fail "$dir is not empty; --reuse uses the system in it, or give another --dir"
  has_system || fail "$dir holds no complete Debian 12 system to reuse (an interrupted debootstrap leaves $dir/debootstrap); remove it and start again"
  make_system=false
fi

available_gb=$(df -P -B1G "$dir" | awk 'NR == 2 { print $4 }')
if [ "$available_gb" -lt 15 ]; then
  say "only ${available_gb} GB free below $dir; the packages and the builds take about 15 GB"
fi

rm -f "$log_dir/make-test.log" "$log_dir/make-run.log" "$log_dir/screenshot.png" "$log_dir/result.txt"
say "system in $dir, logs in $log_dir"

# --- the host's package sources ----------------------------------------------------------

# Prints "URI SUITE COMPONENTS..." for each binary source of the host's APT.
host_sources() {
  if [ -f /etc/apt/sources.list.d/debian.sources ]; then
    awk '
      function flush(  n, m, i, j, u, s) {
        if (f["types"] ~ /(^|[ \t])deb([ \t]|$)/ && tolower(f["enabled"]) != "no") {
          n = split(f["uris"], u, /[ \t]+/)
          m = split(f["suites"], s, /[ \t]+/)
          for (i = 1; i <= n; i++) for (j = 1; j <= m; j++) print u[i], s[j], f["components"]
        }
        delete f
        key = ""
      }
      /^#/ { next }
      /^[ \t]*$/ { flush(); next }
      /^[ \t]/ { if (key != "") { sub(/^[ \t]+/, ""); f[key] = f[key] " " $0 } next }
      {
        key = tolower(substr($0, 1, index($0, ":") - 1))
        value = substr($0, index($0, ":") + 1)
        gsub(/^[ \t]+|[ \t]+$/, "", value)
        f[key] = value
      }
      END { flush() }
    ' /etc/apt/sources.list.d/debian.sources
  fi
  if [ -f /etc/apt/sources.list ]; then
    sed -n -E 's/^[ \t]*deb[ \t]+(\[[^]]*\][ \t]+)?//p' /etc/apt/sources.list
  fi
}

mapfile -t source_lines < <(host_sources)
declare -A suite_source=()
for line in "${source_lines[@]}"; do
  read -r uri suite components <<<"$line"
  case $suite in
    bookworm | bookworm-updates | bookworm-security)
      [ -n "${suite_source[$suite]:-}" ] || suite_source[$suite]="$uri ${components:-main}"
      ;;
  esac
done
[ -n "${suite_source[bookworm]:-}" ] ||
  fail "the host's APT has no bookworm source (/etc/apt/sources.list.d/debian.sources or /etc/apt/sources.list)"
read -r mirror mirror_components <<<"${suite_source[bookworm]}"

# The system's sources in deb822 form: suites that share a mirror and components
# share a stanza, as in Debian's own file.
write_system_sources() {
  local keyring=/usr/share/keyrings/debian-archive-keyring.gpg
  local -a order=()
  local -A suites_of=()
  local suite group
  for suite in bookworm bookworm-updates bookworm-security; do
    [ -n "${suite_source[$suite]:-}" ] || continue
    group=${suite_source[$suite]}
    [ -n "${suites_of[$group]:-}" ] || order+=("$group")
    suites_of[$group]="${suites_of[$group]:-}${suites_of[$group]:+ }$suite"
  done
  {
    local first=true uri components
    for group in "${order[@]}"; do
      read -r uri components <<<"$group"
      [ "$first" = true ] || echo
      first=false
      echo "Types: deb"
      echo "URIs: $uri"
      echo "Suites: ${suites_of[$group]}"
      echo "Components: $components"
      [ ! -f "$dir$keyring" ] || echo "Signed-By: $keyring"
    done
  } >"$dir/etc/apt/sources.list.d/debian.sources"
  # debootstrap's one-line file names the same mirror again.
  rm -f "$dir/etc/apt/sources.list"
}

# --- 1. the system -------------------------------------------------------------------

# From here on, whatever happens, the system is left unmounted and the outcome
# line is written.
interrupted=""
trap finish EXIT
trap 'interrupted=130; exit 130' INT
trap 'interrupted=143; exit 143' TERM
trap 'interrupted=129; exit 129' HUP

begin_step system
if [ "$make_system" = true ]; then
  : >"$log_dir/debootstrap.log"
  if ! command -v debootstrap >/dev/null; then
    say "installing debootstrap on the host"
    export DEBIAN_FRONTEND=noninteractive
    {
      apt-get install -y -qq debootstrap ||
        { apt-get update -qq && apt-get install -y -qq debootstrap; }
    } >>"$log_dir/debootstrap.log" 2>&1 || { show_tail "$log_dir/debootstrap.log"; fail "cannot install debootstrap"; }
  fi
  # Debootstrap's default set (Priority required and important) is what Debian's
  # installer lays down as a minimal system. On top of it only what a newcomer has
  # before the project's own install script runs: make (to type `make`) and git
  # (to clone the repository). Not sudo: the commands run as root, where the
  # install script does not use it. Not ca-certificates, npm or anything else the
  # project needs: installing those is the install script's job, which is checked here.
  say "debootstrap bookworm from $mirror (log: $log_dir/debootstrap.log)"
  if ! run_logged "$log_dir/debootstrap.log" 3600 debootstrap --arch=amd64 \
    --components="${mirror_components// /,}" --include=make,git bookworm "$dir" "$mirror"; then
    show_tail "$log_dir/debootstrap.log"
    fail "debootstrap failed; remove $dir before the next try"
  fi
  end_step passed
else
  say "reusing the system in $dir"
  if [ -s "$dir/var/log/fresh-check.log" ]; then
    say "note: this system ran the check before, so what make deps installed then is installed already"
  fi
  end_step reused
fi

# --- 2. a clean clone ----------------------------------------------------------------------

begin_step clone
clone=$dir$clone_in_system
[ -z "$(mounts_below)" ] || fail "mounts below $dir before the clone is replaced"
rm -rf --one-file-system "$clone"
# A copy of the committed history only: nothing of the working tree (build
# folders, node_modules, .devstate, uncommitted changes) can reach the system.
git clone --quiet --no-hardlinks --single-branch --branch "$branch" -- "$top" "$clone"
commit_full=$(git -C "$clone" rev-parse HEAD)
commit=${commit_full:0:10}
say "cloned $branch at $commit into $clone_in_system"
end_step passed

# --- 3. into the system ---------------------------------------------------------------------

begin_step chroot
# Like a boot: nothing left in /tmp from an earlier run (a stale X display lock, say).
find "$dir/tmp" -xdev -mindepth 1 -delete
mount_system
cp --remove-destination -L /etc/resolv.conf "$dir/etc/resolv.conf"
cp --remove-destination -L /etc/hosts "$dir/etc/hosts"
write_system_sources

# What login(1) gives root on a fresh system, and nothing of this shell's: a
# minimal Debian names no locale (no /etc/default/locale), so there is no LANG or
# LC_* and every program runs in the C locale, as a newcomer's would. A locale set
# here once hid code that only worked in a UTF-8 one. TERM=dumb since all output
# goes to logs.
chroot_env=(HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb
  PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin)
mapfile -t local_cas < <(find /usr/local/share/ca-certificates -type f -name '*.crt' 2>/dev/null | sort)
if [ ${#local_cas[@]} -gt 0 ]; then
  # The host reaches the registries through something that signs TLS with a CA of
  # its own. Once the install script has installed ca-certificates (whose setup
  # takes in /usr/local/share/ca-certificates) the system trusts it too. Node.js has
  # its own list: npm is told the system's in the machine's npm settings (cafile in
  # /etc/npmrc), as an administrator of such a network sets it up, and nothing in the
  # environment says it, so every npm the project runs must honour that file.
  mkdir -p "$dir/usr/local/share/ca-certificates"
  cp "${local_cas[@]}" "$dir/usr/local/share/ca-certificates/"
  if [ -x "$dir/usr/sbin/update-ca-certificates" ]; then
    chroot "$dir" /usr/bin/env -i "${chroot_env[@]}" update-ca-certificates >/dev/null
  fi
  echo "cafile=/etc/ssl/certs/ca-certificates.crt" >"$dir/etc/npmrc"
  say "the host's own CA certificates given to the system: ${local_cas[*]##*/}; npm told in /etc/npmrc"
fi
in_system=(chroot "$dir" /usr/bin/env -i "${chroot_env[@]}")
in_clone=("${in_system[@]}" /bin/sh -c "cd $clone_in_system && exec \"\$@\"" sh)

# shellcheck disable=SC2016 # expanded by the shell in the system
"${in_system[@]}" /bin/bash -c '. /usr/lib/os-release && [ "$VERSION_CODENAME" = bookworm ] &&
  echo "a shell starts in the system: $PRETTY_NAME, $(uname -m), user $(id -un), HOME=$HOME"' ||
  fail "no shell starts in the system"
cloned=$("${in_clone[@]}" git rev-parse HEAD) || fail "git does not read the clone in the system"
[ "$cloned" = "$commit_full" ] || fail "the clone in the system is at $cloned, not $commit_full"
say "git in the system reads the clone at $commit"

if [ "$prepare_only" = true ]; then
  # The package lists go to a folder of their own and are dropped: the system
  # keeps only what debootstrap left, as a first `make deps` would find it.
  # shellcheck disable=SC2016 # expanded by the shell in the system
  "${in_system[@]}" /bin/sh -c '
    lists=$(mktemp -d) && mkdir "$lists/partial" || exit 1
    apt-get -qq -o Dir::State::Lists="$lists" -o APT::Sandbox::User=root \
      -o APT::Update::Error-Mode=any update
    status=$?
    rm -rf "$lists"
    exit $status' || fail "apt-get update fails with the system's sources"
  say "the system's package sources answer: $(grep '^Suites:' "$dir/etc/apt/sources.list.d/debian.sources" | cut -d' ' -f2- | paste -sd' ')"
  # The registry is reached with the system's own npm, as the install script
  # reaches it, so its settings are the ones checked; a new system has no npm
  # before the install script installs it.
  if [ -x "$dir/usr/bin/npm" ]; then
    "${in_system[@]}" npm ping --loglevel=error >/dev/null ||
      fail "the npm registry does not answer the system's npm"
    say "the npm registry answers the system's npm"
  else
    say "no npm in the system yet: the npm registry is first reached by make test"
  fi
fi
end_step passed

record_use() {
  echo "$(date -u +%Y-%m-%dT%H:%M:%SZ) $1 of $branch@$commit" >>"$dir/var/log/fresh-check.log"
}

# --- 4. make test ---------------------------------------------------------------------------

if [ "$skip_test" = false ]; then
  begin_step test
  record_use "make test"
  say "make test, at most $test_minutes min (log: $log_dir/make-test.log)"
  status=0
  run_logged "$log_dir/make-test.log" $((test_minutes * 60)) "${in_clone[@]}" make test || status=$?
  if [ "$status" -eq 0 ]; then
    end_step passed
  else
    show_tail "$log_dir/make-test.log"
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      say "make test did not finish within $test_minutes min"
    else
      say "make test failed (exit status $status)"
    fi
    end_step failed
  fi
  report_leftovers "make test"
fi

# --- 5. make run ----------------------------------------------------------------------------

if [ "$skip_run" = false ]; then
  begin_step run
  record_use "make run"
  run_log=$log_dir/make-run.log
  shots=$clone/build/screenshots
  say "make run: the window for ${run_seconds}s once it has started, then SIGINT (log: $run_log)"
  # make run installs and builds first, which takes long on a fresh clone without
  # make test before it; the window's time starts when the run script makes the
  # screenshot folder, right before it starts the launcher.
  timeout -s INT -k 30 $((test_minutes * 60 + run_seconds)) "${in_clone[@]}" make run \
    </dev/null >>"$run_log" 2>&1 &
  child=$!
  window_started=""
  stopped=false
  while kill -0 "$child" 2>/dev/null; do
    if [ -z "$window_started" ] && [ -d "$shots" ]; then
      window_started=$SECONDS
      say "the window started after $(duration $((SECONDS - step_started)))"
    fi
    if [ -n "$window_started" ] && [ $((SECONDS - window_started)) -ge "$run_seconds" ]; then
      # timeout passes the signal on to make run's whole process group, as Ctrl-C would.
      kill -INT "$child" 2>/dev/null || true
      stopped=true
      break
    fi
    sleep 1
  done
  status=0
  { wait "$child" || status=$?; } 2>/dev/null
  child=""
  run_ok=true
  if [ "$stopped" = false ]; then
    show_tail "$run_log"
    if [ "$status" -eq 124 ] || [ "$status" -eq 137 ]; then
      say "make run did not start the window within $test_minutes min"
    else
      say "make run ended by itself (exit status $status) before it was stopped"
    fi
    run_ok=false
  elif [ "$status" -eq 137 ]; then
    show_tail "$run_log"
    say "make run did not stop within 30 s of SIGINT and was killed"
    run_ok=false
  fi
  newest=""
  if [ -d "$shots" ]; then
    newest=$(find "$shots" -type f -name '*.png' -printf '%T@ %p\n' | sort -n | tail -n 1 | cut -d' ' -f2-)
  fi
  if [ -z "$newest" ]; then
    say "no screenshot in build/screenshots/"
    run_ok=false
  elif [ "$(head -c 8 "$newest" | od -An -tx1 | tr -d ' \n')" != 89504e470d0a1a0a ]; then
    say "the newest screenshot is not a PNG: ${newest#"$clone"/}"
    run_ok=false
  else
    cp "$newest" "$log_dir/screenshot.png"
    say "screenshot: ${newest#"$clone"/} ($(stat -c %s "$newest") bytes) copied to $log_dir/screenshot.png"
  fi
  report_leftovers "make run was stopped"
  if [ "$run_ok" = true ]; then end_step passed; else end_step failed; fi
fi
