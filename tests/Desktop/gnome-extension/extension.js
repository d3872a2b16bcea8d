// For scripts/desktop-test only, in the test's private home: the shell's screenshot and
// evaluation interfaces answer the test (unsafe mode), the session starts on the desktop instead
// of the overview, and the clock is hidden so that the top bar changes only when the tray does.
// What the test itself brings to the top bar is hidden too, so that its pictures show what a user
// sees: the screen-sharing indicator of the remote-desktop session through which it moves the
// pointer, and the unsafe mode's lock.
/* exported init enable disable */
const Main = imports.ui.main;

let startupHandler = 0;

function init() {}

function showDesktop() {
    Main.overview.hide();
    Main.panel.statusArea.dateMenu.container.hide();
    // The indicator shows and hides itself; its place on the bar stays hidden.
    Main.panel.statusArea.screenSharing.container.hide();
    const quickSettings = Main.panel.statusArea.quickSettings;
    if (quickSettings._unsafeMode.get_parent() === quickSettings._indicators)
        quickSettings._indicators.remove_child(quickSettings._unsafeMode);
}

function enable() {
    global.context.unsafe_mode = true;
    if (Main.layoutManager._startingUp)
        startupHandler = Main.layoutManager.connect('startup-complete', showDesktop);
    else
        showDesktop();
}

function disable() {
    if (startupHandler)
        Main.layoutManager.disconnect(startupHandler);
    startupHandler = 0;
    const quickSettings = Main.panel.statusArea.quickSettings;
    if (!quickSettings._unsafeMode.get_parent())
        quickSettings._indicators.insert_child_below(quickSettings._unsafeMode, quickSettings._system);
    Main.panel.statusArea.screenSharing.container.show();
    Main.panel.statusArea.dateMenu.container.show();
    global.context.unsafe_mode = false;
}
