// For scripts/desktop-test only, in the test's private home: the shell's screenshot and
// evaluation interfaces answer the test (unsafe mode), the session starts on the desktop instead
// of the overview, and the clock is hidden so that the top bar changes only when the tray does.
/* exported init enable disable */
const Main = imports.ui.main;

let startupHandler = 0;

function init() {}

function showDesktop() {
    Main.overview.hide();
    Main.panel.statusArea.dateMenu.container.hide();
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
    Main.panel.statusArea.dateMenu.container.show();
    global.context.unsafe_mode = false;
}
