#!/usr/bin/env bash
# The Windows window under wine on a virtual display, over the stand-in runtime:
#   window-session.sh PROGRAM STANDIN_FOLDER OUT_FOLDER
# 1. With the stand-in named by WEBVIEW2_BROWSER_EXECUTABLE_FOLDER, the program opens its
#    window and the stand-in plays a page session (report.jsonl): every check passes, a
#    screenshot taken meanwhile shows the frameless window in the page's colour at its
#    size, and the program ends with 0 when the page closes the window.
# 2. With no runtime anywhere, the program ends with 101 before any window, and the
#    player's log (a program without a console shows nothing else) says why.
# 2b. When the runtime will not add the page's scripts, or its browser process ends under
#    the page, the program ends with 101 and the player's log says why.
# 2c. A renderer that does not answer for longer than a minute, said every 2 s, is one hang:
#    the window stays. A renderer that really ends, four times within a minute, ends the
#    program with 101 and the reason in the player's log.
# 2d. A lock-down call the runtime refuses does not keep the page from loading; the
#    player's log names the call and the runtime's reason.
# 3. Without the variable, the stand-in recorded where the runtime's updater records an
#    install (per user, a folder named by its version): the program finds it there and
#    plays the session.
# Runs in a wine prefix of its own (OUT_FOLDER/wineprefix) whose server has the display.
set -euo pipefail
program=$1
standin=$2
out=$3
mkdir -p "$out"
export WINEPREFIX=$out/wineprefix WINEDEBUG=-all
unset WAYLAND_DISPLAY
: "${DISPLAY:?runs on a display: xvfb-run -a -s '-screen 0 1920x1080x24' $0 ...}"
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  wineboot -i >/dev/null 2>&1
  wineserver -w
fi
wineserver -k >/dev/null 2>&1 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
wineserver -p >/dev/null 2>&1 || true
wine cmd /c exit >/dev/null 2>&1

# --- 1. a session over the stand-in --------------------------------------------------
# A grey desktop, so that the window's edges show in the screenshot.
convert -size 64x64 xc:'#5b6573' "$out/desktop.png"
display -window root "$out/desktop.png" || true  # paints it, yet reports 1
report=$out/report.jsonl
rm -f "$report" "$out/window.png"
started=$(date +%s)
WEBVIEW2_BROWSER_EXECUTABLE_FOLDER=$(windows_path "$standin") \
MK_STANDIN_REPORT=$(windows_path "$report") MK_STANDIN_HOLD_MS=4000 \
  wine "$program" >"$out/program.log" 2>&1 &
pid=$!
# The screenshot is taken while the stand-in holds the page session open.
for _ in $(seq 1 300); do
  grep -q '"check":"hold"' "$report" 2>/dev/null && break
  kill -0 $pid 2>/dev/null || break
  sleep 0.1
done
sleep 0.5
import -window root "$out/window.png" || fail "no screenshot"
status=0
wait $pid || status=$?
echo "session: exit $status after $(($(date +%s) - started)) s"
cat "$report"
[ "$status" -eq 0 ] || fail "the program ended with $status (log: $(cat "$out/program.log"))"
for check in user-data apartment navigate filter scripts handlers controller settings \
  hardening scripts-before-navigate relay-top-only navigation-start page command event \
  foreign-origin navigation-away new-window frame-navigation download-cancelled \
  permission-denied renderer-restored window inner-size minimize drag hold close closed \
  released; do
  grep -q "\"check\":\"$check\",\"ok\":true" "$report" || fail "check $check did not pass"
done
if grep -q '"ok":false' "$report"; then fail "a check failed"; fi

# The window as the stand-in measured it while the screenshot was taken: rect=L,T,R,B,
# 1280 x 720 at 96 DPI.
rect=$(sed -n 's/.*"check":"hold".*rect=\([-0-9]*,[-0-9]*,[-0-9]*,[-0-9]*\).*/\1/p' "$report")
IFS=, read -r left top right bottom <<<"$rect"
[ $((right - left)) -eq 1280 ] && [ $((bottom - top)) -eq 720 ] ||
  fail "the window is $((right - left)) x $((bottom - top)), not 1280 x 720"
pixel() { convert "$out/window.png" -format "%[hex:p{$1,$2}]" info: | cut -c1-6; }
# Inside, the page's colour, painted natively (the stand-in draws nothing); no caption
# strip at the top; outside, the grey desktop.
for point in "$((left + 640)),$((top + 360))" "$((left + 5)),$((top + 3))" \
  "$((right - 6)),$((bottom - 4))"; do
  colour=$(pixel "${point%,*}" "${point#*,}")
  [ "$colour" = 0A0A0A ] || fail "pixel $point is #$colour, not the page's #0A0A0A"
done
if [ "$left" -gt 0 ]; then
  colour=$(pixel $((left - 20)) $((top + 360)))
  [ "$colour" = 5B6573 ] || fail "beside the window: #$colour, not the desktop's #5B6573"
fi
convert "$out/window.png" -crop "$((right - left + 40))x$((bottom - top + 40))+$((left - 20))+$((top - 20))" \
  +repage "$out/window-cropped.png" 2>/dev/null || true

# --- 2. no runtime --------------------------------------------------------------------
local_data=$(winepath -u "$(wine cmd /c echo %LOCALAPPDATA% 2>/dev/null | tr -d '\r')")
player_log=$local_data/com.lumenharbor.marrowkeeper/logs/launcher.log
rm -f "$player_log"
status=0
wine "$program" >"$out/no-runtime.log" 2>&1 || status=$?
echo "no runtime: exit $status: $(cat "$out/no-runtime.log")"
[ "$status" -eq 101 ] || fail "without a runtime the program ended with $status, not 101"
grep -q 'no WebView2 runtime' "$out/no-runtime.log" || fail "no word of the missing runtime"
grep -q ' ERROR startup running the application failed: no WebView2 runtime' "$player_log" ||
  fail "the player's log $player_log has no word of the missing runtime"

# --- 2b. the runtime fails under the page ----------------------------------------------
# A script the runtime will not add: the page must not load without it, and the program
# ends with 101 and says why. The browser process ending mid-session: the same.
# fails_at_start NAME VARIABLE REASON: the program over the stand-in with VARIABLE=1 ends
# with 101 and the player's log says REASON.
fails_at_start() {
  rm -f "$report" "$player_log"
  local status=0
  env WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="$(windows_path "$standin")" "$2=1" \
    MK_STANDIN_REPORT="$(windows_path "$report")" wine "$program" >"$out/$1.log" 2>&1 || status=$?
  echo "$1: exit $status: $(cat "$out/$1.log")"
  [ "$status" -eq 101 ] || fail "$1: the program ended with $status, not 101"
  grep -q " ERROR startup running the application failed: $3" "$player_log" ||
    fail "$1: the player's log has no word of it"
}
fails_at_start refused-scripts MK_STANDIN_REFUSE_SCRIPTS "the page's bridge script could not be added"
grep -q "\"check\":\"navigate\",\"ok\":true" "$report" && fail "the page was navigated without its scripts"
fails_at_start browser-exit MK_STANDIN_BROWSER_EXIT "the WebView2 browser process ended"
for check in browser-exit closed; do
  grep -q "\"check\":\"$check\",\"ok\":true" "$report" || fail "check $check did not pass"
done

# --- 2c. a renderer too busy to answer, and renderers that end ---------------------------
rm -f "$report" "$player_log"
started=$(date +%s)
status=0
env WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="$(windows_path "$standin")" MK_STANDIN_RENDERER_HANG_MS=70000 \
  MK_STANDIN_REPORT="$(windows_path "$report")" wine "$program" >"$out/renderer-hang.log" 2>&1 || status=$?
echo "renderer hang: exit $status after $(($(date +%s) - started)) s"
cat "$report"
for check in hang-one-hang hang-answered renderer-exits-restored renderer-fourth-exit closed; do
  grep -q "\"check\":\"$check\",\"ok\":true" "$report" || fail "renderer hang: check $check did not pass"
done
if grep -q '"ok":false' "$report"; then fail "renderer hang: a check failed"; fi
[ "$status" -eq 101 ] || fail "renderer hang: the program ended with $status, not 101"
grep -q " ERROR startup running the application failed: the page's renderer ended 4 times within a minute" \
  "$player_log" || fail "renderer hang: the player's log has no word of the renderer's ends"

# --- 2d. a lock-down call refused ---------------------------------------------------------
# The browser process ends once the page is under way, so that the run is short.
rm -f "$report" "$player_log"
status=0
env WEBVIEW2_BROWSER_EXECUTABLE_FOLDER="$(windows_path "$standin")" \
  MK_STANDIN_FAIL_CALL=ICoreWebView2::add_PermissionRequested MK_STANDIN_BROWSER_EXIT=1 \
  MK_STANDIN_REPORT="$(windows_path "$report")" wine "$program" >"$out/refused-call.log" 2>&1 || status=$?
echo "refused call: exit $status"
grep -q '"check":"injected","ok":true' "$report" || fail "refused call: add_PermissionRequested was not refused"
grep -q '"check":"navigate","ok":true' "$report" || fail "refused call: the page did not load"
grep " WARN window " "$player_log" || true
grep -q " WARN window the web view's add_PermissionRequested failed: .* (os error -2147024891)\$" \
  "$player_log" || fail "refused call: the player's log does not name the refused call and why"

# --- 3. the runtime found where a machine records it ----------------------------------
installed=$out/EdgeWebView/Application/120.0.2210.91
rm -rf "$out/EdgeWebView"
mkdir -p "$(dirname "$installed")"
cp -r "$standin" "$installed"
client_state='HKCU\Software\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
wine reg add "$client_state" /v EBWebView /d "$(windows_path "$installed")" /f /reg:32 >/dev/null 2>&1
rm -f "$report"
status=0
MK_STANDIN_REPORT=$(windows_path "$report") wine "$program" >"$out/installed.log" 2>&1 || status=$?
wine reg delete "$client_state" /f /reg:32 >/dev/null 2>&1 || true
echo "installed runtime: exit $status"
[ "$status" -eq 0 ] || fail "with the runtime installed the program ended with $status (log: $(cat "$out/installed.log"))"
grep -q '"check":"navigate","ok":true' "$report" || fail "the installed runtime's session did not navigate"
grep -q "\"check\":\"user-data\",\"ok\":true" "$report" || fail "the installed runtime's session had no profile"
echo "window session passed"
