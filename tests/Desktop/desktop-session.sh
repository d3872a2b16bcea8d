# shellcheck shell=bash
# The shell sessions of scripts/desktop-test, sourced by it inside the session's namespaces
# (it is process 1 there, and root). Uses root, build, stage, prefix and tools from the script.
# shellcheck disable=SC2154 # root, build, stage, prefix and tools come from scripts/desktop-test
# shellcheck disable=SC2317 # the sessions' functions are called through run_checks

desktop="$root/tests/Desktop"
width=1280
height=800
bar=32
shots="$root/docs/screenshots"
# Where the pointer rests between clicks: the bottom left corner, where the screenshots do not
# look, unless a session has a bar there.
rest_x=0
rest_y=$((height - 1))

pass() { echo "PASS $session: $*"; }
fail() { echo "FAIL $session: $*"; failures=$((failures + 1)); }
note() { echo "desktop-test: $*" >&2; }

# The bounds of the waits, in seconds: generous, so that a busy machine (two cores with a build
# beside the test) stays well within them. They run out only when what is awaited does not come,
# and the check then says what it awaited. How soon things come is a benchmark's business.
# A program of the session starting: a bus, a compositor, a panel, the helper, the application.
start_seconds=60
# The desktop or the application answering what the test did: a click, a key, a reload, an exit.
answer_seconds=30

# Waits up to $1 seconds for a command to succeed.
wait_for() {
  local seconds=$1
  shift
  local deadline=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# The folders the desktop takes its data from, the installation's first: panels find the tray's
# icons by name there, as in a real installation (in /usr or /usr/local, among the default
# folders, with --build-dir; in the stage otherwise).
case "$prefix" in
  /usr | /usr/local) data_dirs=/usr/local/share:/usr/share ;;
  *) data_dirs="$prefix/share:/usr/local/share:/usr/share" ;;
esac

# Runs a command as the unprivileged user of the desktop, in the session's environment.
as_user() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env -i HOME="$work/home" XDG_RUNTIME_DIR="$work/runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_DATA_DIRS="$data_dirs" \
    DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" NO_AT_BRIDGE=1 GTK_A11Y=none "$@"
}

# The session's own /run and /tmp: the helper's socket and state, and what the session and its
# programs leave in /tmp (an X server's lock file, for one), go with it. A checkout that lies in
# /tmp is mounted back at its path into the new one, or the session would lose its programs and
# its logs; the new /tmp is made under the new /run and moved into place, so that the old one is
# still there to be mounted from.
private_files() {
  mount -t tmpfs -o mode=0755 nimbrel-desktop-run /run
  mkdir /run/nimbrel-desktop-tmp
  mount -t tmpfs -o mode=1777 nimbrel-desktop-tmp /run/nimbrel-desktop-tmp
  case "$root/" in
    /tmp/*)
      mkdir -p "/run/nimbrel-desktop-tmp${root#/tmp}"
      mount --bind "$root" "/run/nimbrel-desktop-tmp${root#/tmp}"
      ;;
  esac
  mount --move /run/nimbrel-desktop-tmp /tmp
  rmdir /run/nimbrel-desktop-tmp
  # A build installed below the stage is seen at the paths it was built for, over what is
  # there.
  if [ "$prefix" != "$stage" ]; then
    mount -t overlay nimbrel-desktop-stage -o "lowerdir=$stage$prefix:$prefix" "$prefix"
  fi
}

# The session's own network: one interface (one end of a pair) with a default route, which the
# helper takes for the primary one.
private_network() {
  ip link set lo up
  ip link add nimbrel0 type veth peer name nimbrel1
  ip address add 192.0.2.1/24 dev nimbrel0
  ip link set nimbrel0 up
  ip link set nimbrel1 up
  ip route add default dev nimbrel0
}

conditioning() {
  tc qdisc show dev nimbrel0
  nft list ruleset 2>/dev/null || true
}

conditioning_differs() { test "$(conditioning)" != "$1"; }

# Whether the kernel can delay and drop packets (netem), tried on the other end of the pair.
kernel_has_netem() {
  tc qdisc add dev nimbrel1 root netem delay 1ms 2>/dev/null && tc qdisc del dev nimbrel1 root
}

start_helper() {
  "$prefix/libexec/nimbrel/com.ostrivane.nimbrel.helper" 2>"$work/helper.log" &
  wait_for "$start_seconds" test -S /run/com.ostrivane.nimbrel.helper.sock ||
    { fail "the helper makes no socket within $start_seconds s (see $logs/helper.log)"; return 1; }
}

# The shells need a system bus to start; an empty one of the session's own.
start_system_bus() {
  sed -e "s|<type>session</type>|<type>system</type>|" -e "s|$work/runtime/bus|$work/system-bus|" \
    -e "/standard_session_servicedirs/d" "$work/bus.conf" >"$work/system-bus.conf"
  dbus-daemon --config-file="$work/system-bus.conf" --nofork --nopidfile 2>"$work/system-bus.log" &
  wait_for "$start_seconds" test -S "$work/system-bus" ||
    { fail "the system bus makes no socket within $start_seconds s"; return 1; }
}

# A session bus of the desktop's user that root may use too.
start_bus() {
  mkdir -p "$work/runtime"
  chown nobody:nogroup "$work/runtime"
  chmod 0700 "$work/runtime"
  cat >"$work/bus.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=$work/runtime/bus</listen>
  <auth>EXTERNAL</auth>
  <standard_session_servicedirs/>
  <policy context="default">
    <allow user="nobody"/>
    <allow user="root"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/runtime/bus"
  as_user dbus-daemon --config-file="$work/bus.conf" --nofork --nopidfile 2>"$work/bus.log" &
  wait_for "$start_seconds" test -S "$work/runtime/bus" || return 1
  # What the application and the host say to each other, for a failure's diagnosis.
  dbus-monitor --session >"$work/bus-monitor.log" 2>&1 &
}

# The application, as root beside the helper, with a home of its own in which its welcome was
# already completed (so that nothing but the status item shows at its start), and the lines of
# app_preferences in its preferences.
app_preferences=""
start_app() {
  mkdir -p "$work/app/.config/Ostrivane" "$work/app-runtime"
  chmod 0700 "$work/app-runtime"
  printf '[General]\nWelcomeCompleted=true\n%s' "$app_preferences" \
    >"$work/app/.config/Ostrivane/Nimbrel.conf"
  env -i HOME="$work/app" XDG_RUNTIME_DIR="$work/app-runtime" PATH=/usr/bin:/bin LANG=C.UTF-8 \
    XDG_DATA_DIRS="$data_dirs" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
    "$@" "$prefix/bin/nimbrel" >"$work/app.log" 2>&1 &
  app_pid=$!
}

# With --screenshots, a part of a screenshot into docs/screenshots/: the Wayland hosts' menus
# and bars (the X11 tray has its own, from scripts/tray-screenshots).
photograph() { # screenshot, geometry, name
  if [ "$screenshots" = 1 ] && [ -z "${DISPLAY:-}" ]; then
    convert "$1" -crop "$2" +repage "$shots/$3"
  fi
}

image() { /usr/bin/python3 "$desktop/desktop_image.py" "$@"; }

# Waits until a region of the screen differs from a screenshot taken before; prints the box of
# the difference. $1 = seconds, $2 = the screenshot before, $3.. = x y w h. A screenshot that
# cannot be taken or compared is no change; the first such is noted.
wait_for_change() {
  local seconds=$1 before=$2
  shift 2
  local deadline=$((SECONDS + seconds)) box noted=0
  while :; do
    if shoot "$work/now.png" 2>>"$work/shots.log" &&
      box=$(image changed "$before" "$work/now.png" "$@" 2>>"$work/shots.log"); then
      if [ "$box" != none ]; then
        echo "$box"
        return 0
      fi
    elif [ "$noted" -eq 0 ]; then
      note "a screenshot could not be taken or compared (log: $logs/shots.log)"
      noted=1
    fi
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

# The icon on the bar: visible on it (WCAG contrast of at least 3:1 against the bar) in a
# screenshot. $1 = what the bar is ("dark"), $2 = screenshot, $3.. = the icon's box.
check_icon_contrast() {
  local what=$1 shot=$2 x=$3 y=$4 w=$5 h=$6 ratio colour shade
  # The bar is what the check says it is: left of the icon, its mean channel under or over half.
  colour=$(pixel "$shot" $((x - 4)) $((bar / 2)))
  shade=light
  [ $((16#${colour:1:2} + 16#${colour:3:2} + 16#${colour:5:2})) -lt $((3 * 128)) ] && shade=dark
  if [ "$shade" != "$what" ]; then
    fail "the bar is $shade ($colour) where the test means it to be $what"
    return
  fi
  # The icon's box with a margin of bar around it, so that the bar is the most common colour.
  ratio=$(image contrast "$shot" $((x - 6)) 0 $((w + 12)) "$bar")
  if awk -v r="$ratio" 'BEGIN { exit !(r >= 3.0) }'; then
    pass "the icon is visible on the $what bar ($colour; contrast $ratio:1)"
  else
    fail "the icon is not visible on the $what bar ($colour; contrast $ratio:1, under 3:1)"
  fi
}

# Clicks the first enabled profile that is off in a menu the host shows at the box given
# ($1..$4), by the rows the item exports: the host draws one band of text a row. Prints the
# profile's name. On a kernel without netem (no delay, no loss) only a bandwidth limit can be
# turned on, so it picks one of those.
click_profile() {
  local mx=$1 my=$2 mw=$3 mh=$4 rows bands target n=0 line kind enabled toggle state label
  rows=$(/usr/bin/python3 "$desktop/desktop_bus.py" rows) || { note "the item exports no menu"; return 1; }
  target=""
  while read -r kind enabled toggle state _ label; do
    [ "$kind" = item ] || continue
    if [ -z "$target" ] && [ "$enabled" = enabled ] && [ "$toggle" = radio ] && [ "$state" = 0 ] &&
      { [ "$netem" = 1 ] || { [[ $label == *bps* ]] && [[ $label != *ms* ]] && [[ $label != *loss* ]]; }; }; then
      target=$n
      echo "$label"
    fi
    n=$((n + 1))
  done <<<"$rows"
  [ -n "$target" ] || { note "the menu has no profile to turn on: $rows"; return 1; }
  # The bands of the menu's inside (its shadow, border and rounded corners left out).
  bands=$(image rows "$work/menu.png" $((mx + 16)) $((my + 8)) $((mw - 32)) $((mh - 16)))
  if [ "$(grep -c . <<<"$bands")" -ne "$n" ]; then
    note "the menu shows $(grep -c . <<<"$bands") rows of text where the item has $n: $rows"
    return 1
  fi
  line=$(sed -n "$((target + 1))p" <<<"$bands")
  read -r top bottom <<<"$line"
  note "clicking row $((target + 1)) of $n at $top-$bottom"
  click $((mx + mw / 3)) $(((top + bottom) / 2))
}

# The application's top-level windows on the sway tree; fails when the tree cannot be read.
sway_windows_of_app() {
  local tree
  tree=$(swaymsg -s "$sway_socket" -t get_tree) || return 1
  grep -E "\"pid\": $app_pid\b|\"app_id\": \"com.ostrivane.nimbrel\"" <<<"$tree" || true
}

# --- sway with waybar's tray --------------------------------------------------------------------

waybar_style() { # background, text colour
  cat >"$work/home/.config/waybar/style.css" <<EOF
* { font-family: "DejaVu Sans"; font-size: 13px; }
window#waybar { background: $1; color: $2; }
/* Menus without shadows, so that a screenshot shows where they end. */
menu, .csd.popup decoration { box-shadow: none; margin: 0; }
EOF
}

sway_session() {
  mkdir -p "$work/home/.config/sway" "$work/home/.config/waybar"
  cat >"$work/home/.config/sway/config" <<EOF
xwayland disable
output HEADLESS-1 resolution ${width}x${height} background #3a3a3a solid_color
default_border none
bar {
  swaybar_command waybar
}
EOF
  cat >"$work/home/.config/waybar/config" <<EOF
{ "layer": "top", "position": "top", "height": $bar, "modules-right": ["tray"],
  "tray": { "icon-size": 22, "spacing": 8 } }
EOF
  waybar_style "#1c1c1c" "#ffffff"
  chown -R nobody:nogroup "$work/home"
  as_user env WLR_BACKENDS=headless WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman sway \
    >"$work/sway.log" 2>&1 &
  wait_for "$start_seconds" test -S "$work/runtime/wayland-1" ||
    { fail "sway makes no Wayland socket within $start_seconds s (log: $logs/sway.log)"; return 1; }
  export WAYLAND_DISPLAY="$work/runtime/wayland-1"
  # Its IPC socket comes after the Wayland one.
  wait_for "$start_seconds" compgen -G "$work/runtime/sway-ipc.*.sock" ||
    { fail "sway makes no IPC socket within $start_seconds s (log: $logs/sway.log)"; return 1; }
  sway_socket=$(compgen -G "$work/runtime/sway-ipc.*.sock")
  shoot() { grim "$1"; }
  # waybar's tray is the watcher and host of status items.
  wait_for "$start_seconds" gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher ||
    { fail "waybar's tray puts no StatusNotifierWatcher on the bus within $start_seconds s"; return 1; }

  start_pointer "$tools/desktop-virtual-pointer" "$width" "$height" ||
    { fail "the virtual pointer is not ready within $start_seconds s (log: $logs/pointer.log)"; return 1; }
  point move "$rest_x" "$rest_y"

  # The bar before the application starts, once waybar has drawn it.
  wait_for "$start_seconds" bar_drawn || { fail "waybar draws no bar within $start_seconds s"; return 1; }
  shoot "$work/before.png"
  start_standalone_shortcut_service
  app_preferences=$saved_shortcut
  run_checks
  check_standalone_shortcut_service_passed_over

  # The icon on a light bar: waybar takes its new style when told to reload, and its tray shows
  # the icon again.
  waybar_style "#eff0f1" "#232627"
  shoot "$work/dark.png"
  kill -USR2 "$(pgrep -x waybar)"
  if ! wait_for_change "$answer_seconds" "$work/dark.png" 0 0 "$width" "$bar" >/dev/null; then
    fail "waybar does not redraw its bar within $answer_seconds s of being told to reload"
    return 1
  fi
  if ! wait_for "$answer_seconds" bar_shows_icon; then
    fail "the icon does not come back within $answer_seconds s when waybar reloads with a light bar"
    return 1
  fi
  read -r x y w h <<<"$icon_box"
  check_icon_contrast light "$work/now.png" "$x" "$y" "$w" "$h"
  photograph "$work/now.png" "320x${bar}+$((width - 320))+0" "tray-$session-light-on.png"

  # A bar that starts after the application.
  shoot_bar() { grim -g "0,0 ${width}x${bar}" "$1"; }
  stop_host waybar || return 1
  restart_app_without_tray QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$WAYLAND_DISPLAY" || return 1
  check_late_host waybar as_user env WAYLAND_DISPLAY="$WAYLAND_DISPLAY" SWAYSOCK="$sway_socket" \
    waybar
}

# Whether the bar shows something at the icon's place (more than its background colour).
bar_shows_icon() {
  local x y w h
  read -r x y w h <<<"$icon_box"
  shoot "$work/now.png"
  test "$(image contrast "$work/now.png" $((x - 6)) 0 $((w + 12)) "$bar")" != 1.0
}

# Whether a process has ended (a child of ours that was not waited for yet counts).
ended() { ! ps -o stat= -p "$1" | grep -q '^[^Z]'; }

# Ends the host (the process named $1) and waits until it is gone from the screen.
stop_host() {
  local pid
  pid=$(pgrep -x "$1") || { fail "$1 is not running"; return 1; }
  kill "$pid"
  wait_for "$answer_seconds" ended "$pid" ||
    { fail "$1 does not end within $answer_seconds s of being asked to"; return 1; }
  if ! wait_for "$answer_seconds" eval '! bar_drawn'; then
    fail "the bar stays on the screen $answer_seconds s after $1 ended"
    return 1
  fi
}

# Whether the application's status item is on the session bus (its connection, found by its
# process, answers for the item).
app_item_on_bus() {
  local name
  for name in $(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.ListNames | grep -o "':[0-9.]*'" | tr -d "'"); do
    [ "$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
      -m org.freedesktop.DBus.GetConnectionUnixProcessID "$name" 2>/dev/null)" = "(uint32 $app_pid,)" ] ||
      continue
    gdbus introspect --session -d "$name" -o /StatusNotifierItem | grep -q org.kde.StatusNotifierItem
    return
  done
  return 1
}

# Starts the application again while no tray is there ($@ = its environment's platform), and
# waits until it runs: its status item is on the bus and, on X11, it has looked for a tray.
restart_app_without_tray() {
  kill "$app_pid"
  wait_for "$answer_seconds" ended "$app_pid" ||
    { fail "the application does not end within $answer_seconds s of being asked to"; return 1; }
  wait "$app_pid"
  start_app "$@"
  if ! wait_for "$start_seconds" app_item_on_bus; then
    fail "the application started without a tray puts no status item on the bus within $start_seconds s (app log: $logs/app.log)"
    return 1
  fi
  if [ -n "${DISPLAY:-}" ] &&
    ! wait_for "$start_seconds" grep -q "No system tray is available" "$work/app.log"; then
    fail "the application started without a tray does not log within $start_seconds s that it found no X11 tray (app log: $logs/app.log)"
    return 1
  fi
}

# Starts the host ($2..) after the application and checks that the icon comes to its bar: first
# the bar, then the icon at its place on it. The session defines shoot_bar, a screenshot of the
# bar's strip only. How soon the icon comes is measured by bench/tray-registration-run; the time
# seen here is only noted.
check_late_host() {
  local host=$1 x y w h empty drawn_at
  shift
  read -r x y w h <<<"$icon_box"
  shoot_bar "$work/strip.png"
  empty=$(pixel "$work/strip.png" $((width / 2)) $((bar / 2)))
  "$@" >"$work/$host-late.log" 2>&1 &
  if ! wait_for "$start_seconds" late_bar_drawn "$empty"; then
    fail "$host started after the application draws no bar within $start_seconds s (log: $logs/$host-late.log)"
    return
  fi
  drawn_at=$(date +%s.%N)
  if ! wait_for "$answer_seconds" late_bar_shows_icon "$x" "$w"; then
    fail "the icon does not show on $host's bar started after the application within $answer_seconds s of its first frame (app log: $logs/app.log)"
    describe_watcher
    return
  fi
  note "the icon showed on $host's late bar $(awk -v a="$drawn_at" -v b="$(date +%s.%N)" \
    'BEGIN { printf "%.2f", b - a }') s after its first frame was seen"
  pass "the icon shows on $host's bar started after the application"
}

# Whether the bar's strip differs from the empty screen's colour $1 in its middle.
late_bar_drawn() {
  local colour
  shoot_bar "$work/strip.png" && colour=$(pixel "$work/strip.png" $((width / 2)) $((bar / 2))) &&
    [ -n "$colour" ] && [ "$colour" != "$1" ]
}

# Whether the bar's strip shows something at the icon's place ($1 = x, $2 = width).
late_bar_shows_icon() {
  shoot_bar "$work/strip.png" &&
    test "$(image contrast "$work/strip.png" $(($1 - 6)) 0 $(($2 + 12)) "$bar")" != 1.0
}

# Which program holds the tray's watcher, and the items it has.
describe_watcher() {
  local owner pid
  owner=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher 2>/dev/null |
    grep -o "':[0-9.]*'" | tr -d "'")
  if [ -z "$owner" ]; then
    note "no tray watcher is on the bus"
    return
  fi
  pid=$(gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetConnectionUnixProcessID "$owner" | grep -o '[0-9][0-9]*,' | tr -d ,)
  note "the tray watcher is $owner ($(cat "/proc/$pid/comm" 2>/dev/null)), with the items $(gdbus call \
    --session -d "$owner" -o /StatusNotifierWatcher -m org.freedesktop.DBus.Properties.Get \
    org.kde.StatusNotifierWatcher RegisteredStatusNotifierItems 2>&1)"
}

# The checks every host gets; the session defines shoot, click, choose_profile (a profile from the
# menu shown) and, on Wayland, windows_of_app (the application's top-level windows), and sets
# bar_shade when its bar is not dark. A session may define describe_host, which says what the host
# holds when the icon does not come.
describe_host() { :; }
run_checks() {
  local box x y w h menu label
  if [ -n "${DISPLAY:-}" ]; then
    start_app QT_QPA_PLATFORM=xcb DISPLAY="$DISPLAY"
  else
    start_app QT_QPA_PLATFORM=wayland WAYLAND_DISPLAY="$WAYLAND_DISPLAY"
  fi
  if ! box=$(wait_for_change "$start_seconds" "$work/before.png" 0 0 "$width" "$bar"); then
    fail "the icon does not appear on the bar within $start_seconds s of the application's start (app log: $logs/app.log)"
    describe_watcher
    describe_host
    return 1
  fi
  # Once the bar has settled: a host may draw the icon in steps, or take it away again once it
  # has read the item (GNOME's extension checks the item a second after it came).
  if ! wait_for "$answer_seconds" stays_still 1 "$work/icon-off.png" 0 0 "$width" "$bar"; then
    fail "the bar does not stay the same for a second within $answer_seconds s of the icon's coming"
    return 1
  fi
  box=$(image changed "$work/before.png" "$work/icon-off.png" 0 0 "$width" "$bar")
  if [ "$box" = none ]; then
    fail "the icon appears on the bar and goes again (the host's log is in $logs)"
    return 1
  fi
  read -r x y w h <<<"$box"
  icon_box=$box
  note "icon at $box"
  check_icon_contrast "$bar_shade" "$work/icon-off.png" "$x" "$y" "$w" "$h"
  photograph "$work/icon-off.png" "320x${bar}+$((width - 320))+0" "tray-$session-$bar_shade.png"

  # A left click on the icon: the host shows the menu.
  click $((x + w / 2)) $((y + h / 2))
  if menu=$(wait_for_change "$answer_seconds" "$work/icon-off.png" 0 "$bar" "$width" $((height - bar))); then
    cp "$work/now.png" "$work/menu.png"
    # Once the menu has finished opening (a host may fade or slide it in); if it does not keep
    # still, the last screenshot is judged.
    wait_for "$answer_seconds" stays_still 0.5 "$work/menu.png" 0 0 "$width" "$height" ||
      note "the screen does not stay the same for half a second within $answer_seconds s of the menu's opening"
    menu=$(image changed "$work/icon-off.png" "$work/menu.png" 0 "$bar" "$width" $((height - bar)))
    read -r mx my mw mh <<<"$menu"
    # A menu may begin over the bar: its top, from its left half (where the icon is not).
    read -r _ top _ _ <<<"$(image changed "$work/icon-off.png" "$work/menu.png" "$mx" 0 $((mw / 2)) "$height")"
    mh=$((my + mh - top))
    my=$top
    menu="$mx $my $mw $mh"
    note "menu at $menu"
    # A menu: narrower than half the screen, shorter than it, its top at the bar.
    if [ "$mw" -le $((width / 2)) ] && [ "$mh" -lt $((height - bar - 4)) ] &&
      [ "$my" -le $((bar + 40)) ]; then
      pass "a left click on the icon shows a menu below the bar"
    else
      fail "a left click shows something that is no menu below the bar, at $menu"
    fi
    # Beside the icon: its width covers the icon's, or part of it, or touches it.
    if [ "$mx" -le $((x + w)) ] && [ $((mx + mw)) -ge "$x" ]; then
      pass "the menu lies beside the icon (x $mx-$((mx + mw)); the icon's $x-$((x + w)))"
    else
      fail "the menu lies away from the icon: x $mx-$((mx + mw)), the icon's $x-$((x + w))"
    fi
    photograph "$work/menu.png" $((mw + 40))x$((mh + bar + 20))+$((mx - 20 > 0 ? mx - 20 : 0))+0 \
      "tray-menu-$session.png"
  else
    fail "a left click on the icon shows no menu within $answer_seconds s"
  fi
  # On X11 the menu is the application's own, placed by it; on Wayland only the host can place
  # a menu beside its icon.
  if [ -z "${DISPLAY:-}" ]; then
    local windows
    # A listing that cannot be had is no proof that there is no window.
    if ! windows=$(windows_of_app); then
      fail "the shell's windows could not be listed"
    elif [ -n "$windows" ]; then
      fail "the application opened a window of its own: $(head -3 <<<"$windows")"
    else
      pass "no window of the application opens"
    fi
  fi
  [ -n "$menu" ] || return 1

  local kernel_before
  kernel_before=$(conditioning)
  if label=$(choose_profile "$mx" "$my" "$mw" "$mh"); then
    if wait_for "$answer_seconds" conditioning_differs "$kernel_before"; then
      pass "choosing \"$label\" from the menu turns it on: the helper conditions the interface"
    else
      fail "choosing \"$label\" from the menu does not turn it on within $answer_seconds s (app log: $logs/app.log)"
    fi
    if wait_for_change "$answer_seconds" "$work/icon-off.png" "$x" 0 "$w" "$bar" >/dev/null; then
      pass "the icon changes when the profile is on"
    else
      fail "the icon stays the same for $answer_seconds s after the profile is on"
    fi
    # The changed icon as it stays, for the screenshot.
    wait_for "$answer_seconds" stays_still 0.3 "$work/icon-on.png" 0 0 "$width" "$bar" ||
      shoot "$work/icon-on.png"
    photograph "$work/icon-on.png" "320x${bar}+$((width - 320))+0" "tray-$session-$bar_shade-on.png"
  else
    fail "no profile could be chosen from the host's menu"
  fi
}

# The pointer: a program that takes "move x y" and "click x y" lines from a pipe, answering each
# with "ok". $1.. = the program and its arguments.
start_pointer() {
  mkfifo "$work/pointer"
  "$@" <"$work/pointer" >"$work/pointer.out" 2>>"$work/pointer.log" &
  exec 7>"$work/pointer"
  wait_for "$start_seconds" grep -q ready "$work/pointer.out"
}

answered_more() { test "$(grep -c '^ok' "$work/pointer.out")" -gt "$1"; }

point() {
  local answered
  answered=$(grep -c '^ok' "$work/pointer.out")
  echo "$*" >&7
  wait_for "$answer_seconds" answered_more "$answered" ||
    { note "the pointer does not answer \"$*\" within $answer_seconds s (log: $logs/pointer.log)"; return 1; }
}

click() { point click "$1" "$2" && point move "$rest_x" "$rest_y"; }

# --- GNOME Shell with its AppIndicator extension --------------------------------------------

gnome_eval() {
  gdbus call --session -d org.gnome.Shell -o /org/gnome/Shell -m org.gnome.Shell.Eval "$1" 2>/dev/null |
    sed -n "s/^(true, '\(.*\)')\$/\1/p"
}

gnome_started() {
  test "$(gnome_eval 'Main.layoutManager._startingUp || Main.overview.visible')" = false
}

gnome_windows_of_app() {
  local titles
  titles=$(gnome_eval "global.get_window_actors().map(a => a.meta_window).filter(w => w.get_pid() === $app_pid || w.get_wm_class() === 'com.ostrivane.nimbrel').map(w => w.get_title()).join(', ')")
  # No answer at all (not even an empty list): the windows could not be listed.
  [ -n "$titles" ] || return 1
  [ "$titles" = '""' ] || echo "$titles"
}

gnome_session() {
  local extensions="$work/home/.local/share/gnome-shell/extensions"
  mkdir -p "$extensions" "$work/home/.config/glib-2.0/settings" "$work/shots"
  cp -r "$desktop/gnome-extension" "$extensions/nimbrel-desktop-test@ostrivane.com"
  # The settings GNOME Shell reads, from a file of the private home: no overview from the
  # pointer in the corner, no notification banners over the top bar.
  printf '%s\n' "[org/gnome/shell]" \
    "enabled-extensions=['ubuntu-appindicators@ubuntu.com', 'nimbrel-desktop-test@ostrivane.com']" \
    "disable-user-extensions=false" "welcome-dialog-last-shown-version='999'" \
    "[org/gnome/desktop/interface]" "enable-hot-corners=false" \
    "[org/gnome/desktop/notifications]" "show-banners=false" \
    >"$work/home/.config/glib-2.0/settings/keyfile"
  chown -R nobody:nogroup "$work/home" "$work/shots"
  start_system_bus || return 1
  as_user env GSETTINGS_BACKEND=keyfile XDG_SESSION_TYPE=wayland \
    DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus" \
    gnome-shell --headless --wayland --no-x11 --virtual-monitor "${width}x${height}" \
    >"$work/gnome-shell.log" 2>&1 &
  wait_for "$start_seconds" test -S "$work/runtime/wayland-0" ||
    { fail "GNOME Shell makes no Wayland socket within $start_seconds s (log: $logs/gnome-shell.log)"; return 1; }
  export WAYLAND_DISPLAY="$work/runtime/wayland-0"
  wait_for "$start_seconds" gnome_started ||
    { fail "GNOME Shell does not finish starting within $start_seconds s (log: $logs/gnome-shell.log)"; return 1; }
  wait_for "$start_seconds" gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher ||
    { fail "the AppIndicator extension puts no StatusNotifierWatcher on the bus within $start_seconds s"; return 1; }
  bar=$(gnome_eval 'Main.panel.height')
  # The AppIndicator extension's state and error, its icons on the bar, and the windows.
  describe_host() {
    local extension="Main.extensionManager.lookup('ubuntu-appindicators@ubuntu.com')"
    local icons="Object.entries(Main.panel.statusArea).filter(([key]) => key.startsWith('appindicator')).map(([key, icon]) => ({ key, visible: icon.visible, ready: icon.isReady(), width: icon.width, x: icon.get_transformed_position()[0], opacity: icon.opacity, icon: icon._icon ? { gicon: Boolean(icon._icon.gicon), visible: icon._icon.visible, width: icon._icon.width } : null }))"
    note "GNOME Shell: $(gnome_eval "({ extension: $extension?.state, error: $extension?.error, icons: $icons, windows: global.get_window_actors().map(a => a.meta_window.get_title()) })")"
  }
  # The shell writes its screenshots as the desktop's user, into a folder of that user.
  shoot() {
    local name
    name="$work/shots/$(basename "$1")"
    gdbus call --session -d org.gnome.Shell.Screenshot -o /org/gnome/Shell/Screenshot \
      -m org.gnome.Shell.Screenshot.Screenshot false false "$name" >/dev/null || return 1
    [ "$name" = "$1" ] || mv "$name" "$1"
  }
  start_pointer as_user /usr/bin/python3 "$desktop/gnome_pointer.py" "$width" "$height" ||
    { fail "the remote-desktop pointer is not ready within $start_seconds s (log: $logs/pointer.log)"; return 1; }
  point move "$rest_x" "$rest_y"
  shoot "$work/before.png"
  run_checks
}

# --- KDE Plasma on Wayland: KWin with plasmashell's system tray ---------------------------------

# Runs a program of the Plasma session as the desktop's user.
as_plasma_user() {
  as_user env XDG_CURRENT_DESKTOP=KDE KDE_FULL_SESSION=true KDE_SESSION_VERSION=5 \
    XDG_SESSION_TYPE=wayland DBUS_SYSTEM_BUS_ADDRESS="unix:path=$work/system-bus" \
    WAYLAND_DISPLAY="$WAYLAND_DISPLAY" QT_QPA_PLATFORM=wayland "$@"
}

plasma_eval() {
  gdbus call --session -d org.kde.plasmashell -o /PlasmaShell -m org.kde.PlasmaShell.evaluateScript "$1"
}

# The application's top-level windows, from a KWin script that prints them into KWin's log.
kwin_windows_of_app() {
  local script="$work/kwin-windows.js" marker
  marker="nimbrel-windows-$RANDOM"
  printf '%s\n' "print('$marker ' + JSON.stringify(workspace.clientList().filter(function (window) {" \
    "    return window.pid === $app_pid || window.resourceClass === 'com.ostrivane.nimbrel';" \
    "}).map(function (window) { return window.caption; })));" >"$script"
  chmod 0644 "$script"
  # Loaded scripts run when the scripting is (re)started.
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.loadScript \
    "$script" "$marker" >/dev/null || return 1
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.start >/dev/null
  local listed=0
  wait_for "$answer_seconds" grep -q "$marker" "$work/kwin.log" || listed=1
  gdbus call --session -d org.kde.KWin -o /Scripting -m org.kde.kwin.Scripting.unloadScript \
    "$marker" >/dev/null
  [ "$listed" -eq 0 ] || return 1
  sed -n "s/.*$marker \(.*\)/\1/p" "$work/kwin.log" | head -1 | grep -v '^\[\]$' || true
}

# The toggle shortcut saved in the application's preferences before it starts (saved_shortcut):
# Ctrl+Alt+K (the K key is virtual key code 40; control 1 and option 2), which KDE names by its Qt
# key code.
kde_shortcut_code=$((0x04000000 | 0x08000000 | 0x4b))
kde_shortcut_keys=29+56+37 # the left Control and Alt keys and K, as Linux input codes
kde_shortcut_held=1.5      # seconds: KWin repeats the press after 0.6 s
kde_shortcut_action="['com.ostrivane.nimbrel', 'NBHK-1', '', '']"

# Whether KWin's shortcut service holds the shortcut for the application, working: the keys
# are the action's and the component is active.
kde_shortcut_set() {
  gdbus call --session -d org.kde.kglobalaccel -o /kglobalaccel \
    -m org.kde.KGlobalAccel.shortcut "$kde_shortcut_action" | grep -q "\[$kde_shortcut_code\]" &&
    gdbus call --session -d org.kde.kglobalaccel -o /component/com_ostrivane_nimbrel \
      -m org.kde.kglobalaccel.Component.isActive | grep -q true
}

conditioning_is() { test "$(conditioning)" = "$1"; }

app_log_count() { grep -c "$1" "$work/app.log" || true; }

# Whether the icon shows as it did before any profile was on.
icon_shows_off() {
  local x y w h
  read -r x y w h <<<"$icon_box"
  shoot "$work/now.png" && test "$(image changed "$work/icon-off.png" "$work/now.png" "$x" 0 "$w" "$bar")" = none
}

# The saved toggle shortcut, pressed through KWin's fake input: with a profile on (run_checks
# leaves one on) it turns conditioning off; held down, so that KWin repeats it, it turns the
# last used profile on once; pressed again, it turns conditioning off. $1 = the kernel's state
# with nothing on.
check_kde_shortcut() {
  local off=$1 activations deactivations
  if ! wait_for "$start_seconds" kde_shortcut_set; then
    fail "KWin's shortcut service does not hold the saved shortcut for the application within $start_seconds s (app log: $logs/app.log)"
    return
  fi
  pass "the saved shortcut is set in KWin's own shortcut service"
  if conditioning_is "$off"; then
    fail "no profile is on before the shortcut is pressed"
    return
  fi
  point keys "$kde_shortcut_keys" || { fail "the shortcut's keys could not be pressed"; return; }
  if wait_for "$answer_seconds" conditioning_is "$off" && wait_for "$answer_seconds" icon_shows_off; then
    pass "the shortcut turns conditioning off, and the icon shows it"
  else
    fail "the shortcut does not turn conditioning off within $answer_seconds s (app log: $logs/app.log)"
    return
  fi
  activations=$(app_log_count "Activating profile")
  deactivations=$(app_log_count "Deactivating conditioning")
  point keys "$kde_shortcut_keys" "$kde_shortcut_held" ||
    { fail "the shortcut's keys could not be held"; return; }
  if wait_for "$answer_seconds" conditioning_differs "$off" &&
    wait_for_change "$answer_seconds" "$work/icon-off.png" "$(cut -d' ' -f1 <<<"$icon_box")" 0 \
      "$(cut -d' ' -f3 <<<"$icon_box")" "$bar" >/dev/null; then
    pass "the shortcut held down turns the last used profile on, and the icon shows it"
  else
    fail "the shortcut held down does not turn a profile on within $answer_seconds s (app log: $logs/app.log)"
    return
  fi
  if [ "$(app_log_count "Activating profile")" -eq $((activations + 1)) ] &&
    [ "$(app_log_count "Deactivating conditioning")" -eq "$deactivations" ]; then
    pass "a held shortcut, repeated by KWin, is one press"
  else
    fail "a held shortcut is more than one press: $(grep -E "Activating profile|Deactivating conditioning" "$work/app.log" | tail -n 4)"
  fi
  point keys "$kde_shortcut_keys" || { fail "the shortcut's keys could not be pressed"; return; }
  if wait_for "$answer_seconds" conditioning_is "$off" && wait_for "$answer_seconds" icon_shows_off; then
    pass "pressing the shortcut again turns conditioning off"
  else
    fail "pressing the shortcut again does not turn conditioning off within $answer_seconds s (app log: $logs/app.log)"
  fi
}

# The toggle shortcut Ctrl+Alt+K saved in the application's preferences before it starts.
saved_shortcut='ToggleShortcut="@ByteArray({\"keyCode\":40,\"modifiers\":3})"'$'\n'

# KDE's standalone global shortcut daemon, which the session bus starts on any desktop as soon as
# a KDE program asks for a global shortcut: started so, before the application. Outside KDE
# Plasma it takes the service's name and answers every call, but grabs no key.
standalone_shortcut_service_started=0
start_standalone_shortcut_service() {
  # What the bus gives the programs it starts: the display, as Debian's sway tells it at its start
  # (/etc/sway/config.d), and the session's type, which a Wayland login sets; without them the
  # daemon, a Qt program, looks for an X display and cannot start at all.
  gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.UpdateActivationEnvironment \
    "{'WAYLAND_DISPLAY': '$WAYLAND_DISPLAY', 'SWAYSOCK': '$sway_socket', 'XDG_SESSION_TYPE': 'wayland'}" \
    >/dev/null ||
    note "the session bus does not take the display for the programs it starts"
  gdbus call --session -d org.kde.kglobalaccel -o /kglobalaccel \
    -m org.kde.KGlobalAccel.allComponents >"$work/kglobalaccel-start.log" 2>&1 &
  if wait_for "$start_seconds" gdbus call --session -d org.freedesktop.DBus \
    -o /org/freedesktop/DBus -m org.freedesktop.DBus.GetNameOwner org.kde.kglobalaccel; then
    standalone_shortcut_service_started=1
  else
    fail "the session bus does not start KDE's standalone shortcut daemon (libkf5globalaccel-bin) within $start_seconds s (log: $logs/kglobalaccel-start.log)"
  fi
}

# With the standalone daemon on the bus: the saved shortcut is not set with it, and the
# application says that it is not set (this session's portal, if any, offers no global shortcuts)
# rather than showing it as working.
shortcut_not_set_logged() {
  grep -E -q "Registering the toggle shortcut with the desktop failed|with the desktop portal failed" \
    "$work/app.log"
}
check_standalone_shortcut_service_passed_over() {
  local components
  [ "$standalone_shortcut_service_started" = 1 ] || return
  if wait_for "$answer_seconds" shortcut_not_set_logged; then
    pass "beside KDE's standalone shortcut daemon, the saved shortcut is reported as not set: $(grep -E -m 1 "toggle shortcut|desktop portal" "$work/app.log" | sed 's/^.* error: //')"
  else
    fail "beside KDE's standalone shortcut daemon, the application does not say within $answer_seconds s that its shortcut is not set (app log: $logs/app.log)"
  fi
  if ! components=$(gdbus call --session -d org.kde.kglobalaccel -o /kglobalaccel \
    -m org.kde.KGlobalAccel.allComponents 2>&1); then
    fail "KDE's standalone shortcut daemon does not answer: $components"
  elif grep -q com_ostrivane_nimbrel <<<"$components"; then
    fail "the application set its shortcut with KDE's standalone shortcut daemon, which grabs no key here: $components"
  else
    pass "the application does not set its shortcut with KDE's standalone shortcut daemon"
  fi
}

kde_session() {
  local kernel_off
  bar_shade=light
  # No tooltips: one would show under the icon when the pointer rests on it, as a menu would.
  mkdir -p "$work/home/.config"
  printf '[PlasmaToolTips]\nDelay=-1\n' >"$work/home/.config/plasmarc"
  chown -R nobody:nogroup "$work/home"
  start_system_bus || return 1
  # KWin carries a file capability (cap_sys_resource), which cannot be exec'd where that capability
  # is outside the bounding set: a copy carries none. Its fake input and screenshots answer every
  # client, so that the test can click, press keys and look; its scripts' prints go to its log.
  # Its global shortcut service (org.kde.kglobalaccel) is the one the application's shortcut
  # uses.
  cp /usr/bin/kwin_wayland "$work/kwin_wayland"
  WAYLAND_DISPLAY=kwin-test as_plasma_user LIBGL_ALWAYS_SOFTWARE=1 \
    KWIN_WAYLAND_NO_PERMISSION_CHECKS=1 KWIN_SCREENSHOT_NO_PERMISSION_CHECKS=1 \
    QT_LOGGING_RULES="kwin_scripting.debug=true" \
    "$work/kwin_wayland" --virtual --width "$width" --height "$height" --socket kwin-test \
    --no-lockscreen --no-kactivities >"$work/kwin.log" 2>&1 &
  wait_for "$start_seconds" test -S "$work/runtime/kwin-test" ||
    { fail "KWin makes no Wayland socket within $start_seconds s (log: $logs/kwin.log)"; return 1; }
  export WAYLAND_DISPLAY="$work/runtime/kwin-test"
  # The tray's StatusNotifierWatcher is a module of kded5; plasmashell needs the activity manager.
  as_plasma_user kded5 >"$work/kded5.log" 2>&1 &
  as_plasma_user /usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd >"$work/kactivitymanagerd.log" 2>&1 &
  as_plasma_user plasmashell --no-respawn >"$work/plasmashell.log" 2>&1 &
  # The slowest of the shells to start.
  wait_for $((2 * start_seconds)) plasma_eval "print(panels().length)" ||
    { fail "plasmashell does not answer scripts within $((2 * start_seconds)) s (log: $logs/plasmashell.log)"; return 1; }
  # One panel at the top with the system tray on its right and nothing else that changes (no
  # clock), over a plain background. The tray shows status items only: none of its own widgets,
  # which would move when the icon comes (and one of which fails to load without Qt's labs
  # modules).
  if ! plasma_eval "
    var panel = panels()[0];
    panel.location = 'top';
    panel.height = $bar;
    panel.widgets().forEach(function (widget) { widget.remove(); });
    panel.addWidget('org.kde.plasma.panelspacer');
    var tray = panel.addWidget('org.kde.plasma.systemtray');
    tray.currentConfigGroup = [];
    var items = desktopById(tray.readConfig('SystrayContainmentId'));
    items.currentConfigGroup = ['General'];
    items.writeConfig('extraItems', []);
    items.writeConfig('knownItems', []);
    items.reloadConfig();
    print(tray.readConfig('SystrayContainmentId') + ' ' + items.type);
    desktops().forEach(function (desktop) {
        desktop.wallpaperPlugin = 'org.kde.color';
        desktop.currentConfigGroup = ['Wallpaper', 'org.kde.color', 'General'];
        desktop.writeConfig('Color', '58,58,58');
    });" >&2; then
    fail "plasmashell does not take the test's panel (log: $logs/plasmashell.log)"
    return 1
  fi
  wait_for "$start_seconds" gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher ||
    { fail "kded5 puts no StatusNotifierWatcher on the bus within $start_seconds s (log: $logs/kded5.log)"; return 1; }
  shoot() { /usr/bin/python3 "$desktop/kwin_screenshot.py" "$1" 0 0 "$width" "$height"; }
  # KWin offers fake input only to clients whose program it can read, which a root process's is
  # not to it.
  start_pointer as_user env WAYLAND_DISPLAY="$WAYLAND_DISPLAY" "$tools/desktop-fake-input" \
    "$width" "$height" ||
    { fail "the fake-input pointer is not ready within $start_seconds s (log: $logs/pointer.log)"; return 1; }
  point move "$rest_x" "$rest_y"
  wait_for "$start_seconds" bar_drawn || { fail "plasmashell draws no panel within $start_seconds s"; return 1; }
  # Until the panel has settled at its new place and size.
  wait_for "$start_seconds" screen_still ||
    { fail "plasmashell's panel does not stay the same for half a second within $start_seconds s"; return 1; }
  kernel_off=$(conditioning)
  app_preferences=$saved_shortcut
  run_checks || return 1
  check_kde_shortcut "$kernel_off"
}

# Whether a part of the screen stays the same between two screenshots $1 seconds apart; the
# second is left in $2. $3.. = x y w h.
stays_still() {
  local moment=$1 shot=$2
  shift 2
  shoot "$work/still.png" && sleep "$moment" && shoot "$shot" &&
    test "$(image changed "$work/still.png" "$shot" "$@")" = none
}

# Whether the whole screen stays the same for half a second; the screenshot is the one before
# the application starts.
screen_still() { stays_still 0.5 "$work/before.png" 0 0 "$width" "$height"; }

# --- X11: trayer (XEmbed) and xfce4-panel (a StatusNotifierItem host) under Xvfb --------------

# An X server of the session's own: its socket folder is in the session's own /tmp (and its
# abstract socket in the session's network), so no other client can reach it.
start_x11() {
  mkdir -m 1777 /tmp/.X11-unix
  Xvfb :0 -screen 0 "${width}x${height}x24" -nolisten tcp -ac >"$work/xvfb.log" 2>&1 &
  export DISPLAY=:0
  wait_for "$start_seconds" xdpyinfo || { fail "Xvfb does not answer within $start_seconds s (log: $logs/xvfb.log)"; return 1; }
  shoot() { import -window root "$1"; }
  click() {
    xdotool mousemove "$1" "$2" click 1 && xdotool mousemove "$rest_x" "$rest_y"
  }
  xdotool mousemove "$rest_x" "$rest_y"
}

# The application's own menu answers the keyboard: Down moves through its rows, Return chooses.
# The first profile that only limits bandwidth (the built-in "Low Bandwidth", which a kernel
# without netem can apply too) is the fourth row after the switch; the application names the
# profile it turns on in its log by its fixed identifier.
choose_profile_by_keys() {
  xdotool key --delay 40 Down Down Down Down Down Return
  if ! wait_for "$answer_seconds" grep -q "Activating profile 6B1D2C10-0004-" "$work/app.log"; then
    note "the keys did not choose \"Low Bandwidth\" within $answer_seconds s: $(grep Activating "$work/app.log")"
    return 1
  fi
  echo "Low Bandwidth"
}

x11_xembed_session() {
  start_x11 || return 1
  start_trayer >"$work/trayer.log" 2>&1 &
  wait_for "$start_seconds" xdotool search --class trayer ||
    { fail "trayer shows no window within $start_seconds s (log: $logs/trayer.log)"; return 1; }
  # Once trayer has drawn its bar.
  wait_for "$start_seconds" bar_drawn || { fail "trayer draws no bar within $start_seconds s"; return 1; }
  shoot "$work/before.png"
  run_checks || return 1

  # A tray that starts after the application.
  shoot_bar() { import -window root -crop "${width}x${bar}+0+0" +repage "$1"; }
  stop_host trayer || return 1
  restart_app_without_tray QT_QPA_PLATFORM=xcb DISPLAY="$DISPLAY" || return 1
  check_late_host trayer start_trayer
}

start_trayer() {
  as_user env DISPLAY=:0 trayer --edge top --align right --widthtype percent --width 100 \
    --height "$bar" --SetDockType true --transparent true --alpha 0 --tint 0x1c1c1c
}

# Whether the bar is drawn: the middle of its place differs from the middle of the screen.
bar_drawn() {
  shoot "$work/before.png"
  test "$(pixel "$work/before.png" $((width / 2)) $((bar / 2)))" != \
    "$(pixel "$work/before.png" $((width / 2)) $((height / 2)))"
}

pixel() { convert "$1" -crop "1x1+$2+$3" -depth 8 txt:- | grep -o '#[0-9A-F]\{6\}' | head -1; }

xfce_panel_config() {
  local config="$work/home/.config/xfce4/xfconf/xfce-perchannel-xml"
  mkdir -p "$config"
  cat >"$config/xfce4-panel.xml" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="length" type="uint" value="100"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="size" type="uint" value="$bar"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/><value type="int" value="2"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="separator">
      <property name="expand" type="bool" value="true"/>
      <property name="style" type="uint" value="0"/>
    </property>
    <property name="plugin-2" type="string" value="systray"/>
  </property>
</channel>
EOF
  chown -R nobody:nogroup "$work/home"
}

x11_sni_session() {
  start_x11 || return 1
  xfce_panel_config
  # A dark panel as a user has one: a dark GTK theme (Adwaita's dark variant), whose background
  # the panel takes and whose light text colour its tray gives symbolic icons.
  as_user env DISPLAY=:0 GTK_THEME=Adwaita:dark xfce4-panel >"$work/xfce4-panel.log" 2>&1 &
  # Its tray is the watcher and host of status items.
  wait_for "$start_seconds" gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher ||
    { fail "xfce4-panel's tray puts no StatusNotifierWatcher on the bus within $start_seconds s (log: $logs/xfce4-panel.log)"; return 1; }
  wait_for "$start_seconds" bar_drawn || { fail "xfce4-panel draws no bar within $start_seconds s"; return 1; }
  # Until its plugins have come and settled.
  wait_for "$start_seconds" screen_still ||
    { fail "xfce4-panel does not stay the same for half a second within $start_seconds s"; return 1; }
  run_checks
}

# --- X11: MATE's panel with its notification area (a StatusNotifierItem host) under Xvfb ------

mate_session() {
  # The default layout: a panel of 24 pixels at the top (menus, notification area, clock) and
  # one at the bottom (show desktop, window list, workspaces), light in GTK's own theme. The
  # pointer rests in the middle of the screen, away from the buttons of both.
  bar=24
  bar_shade=light
  rest_x=$((width / 2))
  rest_y=$((height / 2))
  start_x11 || return 1
  chown -R nobody:nogroup "$work/home"
  # The panel's applets are programs of their own that the session bus starts: they need the
  # display, which a session manager would have given the bus.
  as_user env DISPLAY=:0 dbus-update-activation-environment DISPLAY
  # The settings live in dconf, which the session bus starts too, in the private home; the
  # panel lays out its default panels from its layout file into it when it is empty. Its clock
  # shows the date only: one that changed each minute would change the bar under the test.
  local clock=org.mate.panel.applet.clock:/org/mate/panel/objects/clock/prefs/
  if ! as_user gsettings set "$clock" format custom ||
    ! as_user gsettings set "$clock" custom-format "'%a %b %d'"; then
    fail "the panel's settings cannot be written (log: $logs/bus.log)"
    return 1
  fi
  as_user env DISPLAY=:0 mate-panel >"$work/mate-panel.log" 2>&1 &
  # Its notification area is the watcher and host of status items.
  wait_for "$start_seconds" gdbus call --session -d org.freedesktop.DBus -o /org/freedesktop/DBus \
    -m org.freedesktop.DBus.GetNameOwner org.kde.StatusNotifierWatcher ||
    { fail "mate-panel's notification area puts no StatusNotifierWatcher on the bus within $start_seconds s (log: $logs/mate-panel.log)"; return 1; }
  wait_for "$start_seconds" bar_drawn || { fail "mate-panel draws no bar within $start_seconds s"; return 1; }
  # Until its applets have come and settled.
  wait_for "$start_seconds" screen_still ||
    { fail "mate-panel does not stay the same for half a second within $start_seconds s"; return 1; }
  run_checks
}

keep_logs() {
  [ "$failures" -gt 0 ] || [ -n "${NIMBREL_DESKTOP_TEST_KEEP:-}" ] || return 0
  mkdir -p "$logs"
  cp "$work"/*.log "$work"/*.png "$logs/" 2>/dev/null
}

run_session() {
  session=$1
  screenshots=$2
  failures=0
  bar_shade=dark
  # Each check says itself whether it failed.
  set +e
  private_files || { fail "the session's /run, /tmp and stage cannot be mounted"; return 1; }
  work=$(mktemp -d /tmp/nimbrel-desktop.XXXXXX)
  chmod 0755 "$work"
  mkdir -p "$work/home" "$shots"
  # Where a failed session (or any with NIMBREL_DESKTOP_TEST_KEEP set) leaves its logs and
  # screenshots.
  logs="$build/$session-logs"
  rm -rf "$logs"
  # Ends everything the session started (this is process 1 of its namespace) and keeps what a
  # failure needs; its files go with its /tmp.
  trap 'kill -KILL -1 2>/dev/null; wait 2>/dev/null; keep_logs' EXIT
  # As process 1 of its namespace the shell ignores a TERM it has no handler for: the time-out's
  # TERM must end it through the EXIT trap, so that a hung session's logs are kept.
  trap 'exit 124' TERM INT
  private_network
  netem=0
  kernel_has_netem && netem=1
  start_bus || { fail "the session bus makes no socket within $start_seconds s"; return 1; }
  start_helper || return 1
  case "$session" in
    sway)
      windows_of_app() { sway_windows_of_app; }
      choose_profile() { click_profile "$@"; }
      sway_session || true
      ;;
    gnome)
      windows_of_app() { gnome_windows_of_app; }
      choose_profile() { click_profile "$@"; }
      gnome_session || true
      ;;
    kde)
      windows_of_app() { kwin_windows_of_app; }
      choose_profile() { click_profile "$@"; }
      kde_session || true
      ;;
    x11-xembed)
      choose_profile() { choose_profile_by_keys; }
      x11_xembed_session || true
      ;;
    x11-sni)
      choose_profile() { choose_profile_by_keys; }
      x11_sni_session || true
      ;;
    mate)
      choose_profile() { choose_profile_by_keys; }
      mate_session || true
      ;;
    *) fail "no such shell" ;;
  esac
  [ "$failures" -eq 0 ]
}
