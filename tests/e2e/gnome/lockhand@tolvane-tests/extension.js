// The lock tests' hand inside a headless gnome-shell (tests/e2e/gnome/gnome_lock_e2e.sh).
//   State()          JSON: the session mode, whether the shield is up and locked, every text
//                    the unlock dialog's password box has held (keys that went into it), and
//                    the window with the focus (its WM class).
//   SetEmulate(true) from then on, remote access is inhibited while the session mode forbids
//                    screencasts and allowed again after: what main.js does on a shell with a
//                    real display, and skips when the shell runs headless. mutter then closes
//                    every remote-desktop session when the shield comes up, as on a desktop.
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import * as Main from 'resource:///org/gnome/shell/ui/main.js';
import {Extension} from 'resource:///org/gnome/shell/extensions/extension.js';

const IFACE = `<node><interface name="org.tolvane.LockHand">
  <method name="State"><arg type="s" direction="out"/></method>
  <method name="SetEmulate"><arg type="b" direction="in"/></method>
</interface></node>`;

export default class LockHand extends Extension {
    enable() {
        this._emulate = false;
        this._inhibited = false;
        this._passwordTexts = [];
        this._entry = null;
        this._object = Gio.DBusExportedObject.wrapJSObject(IFACE, this);
        this._object.export(Gio.DBus.session, '/org/tolvane/LockHand');
        this._modeId = Main.sessionMode.connect('updated', () => this._followMode());
        // The unlock dialog is made when the shield first asks for a password; its entry is
        // looked for until it shows, and again whenever the dialog is made anew.
        this._watchId = GLib.timeout_add(GLib.PRIORITY_DEFAULT, 50, () => {
            const entry = Main.screenShield?._dialog?._authPrompt?._entry ?? null;
            if (entry && entry !== this._entry) {
                this._entry = entry;
                entry.clutter_text.connect('text-changed', text => {
                    const now = text.get_text();
                    if (now)
                        this._passwordTexts.push(now);
                    console.log(`lockhand: password box holds ${JSON.stringify(now)}`);
                });
            }
            return GLib.SOURCE_CONTINUE;
        });
    }

    disable() {
        Main.sessionMode.disconnect(this._modeId);
        GLib.source_remove(this._watchId);
        this._object.unexport();
        if (this._inhibited)
            global.backend.get_remote_access_controller().uninhibit_remote_access();
        this._inhibited = false;
    }

    _followMode() {
        // Without the emulation, access stays as a headless shell leaves it: allowed.
        const allowed = !this._emulate || !!Main.sessionMode.allowScreencast;
        console.log(`lockhand: session mode ${Main.sessionMode.currentMode}`);
        const controller = global.backend.get_remote_access_controller();
        if (!controller || allowed === !this._inhibited)
            return;
        if (allowed)
            controller.uninhibit_remote_access();
        else
            controller.inhibit_remote_access();
        this._inhibited = !allowed;
        console.log(`lockhand: remote access ${allowed ? 'allowed' : 'inhibited'}`);
    }

    SetEmulate(on) {
        this._emulate = on;
        this._followMode();
    }

    State() {
        const shield = Main.screenShield;
        const focus = global.display.focus_window;
        return JSON.stringify({
            mode: Main.sessionMode.currentMode,
            shieldActive: shield?.active ?? false,
            locked: shield?.locked ?? false,
            inhibited: this._inhibited,
            passwordTexts: this._passwordTexts,
            focusClass: focus?.get_wm_class() ?? '',
        });
    }
}
