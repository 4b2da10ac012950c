// What the tray shows and tells of the device agent while the program runs: its state and what runs
// now on the icon, a notice when pairing succeeds and when the account starts working here after a
// quiet spell, the activity window with its Stop buttons, the question before quitting while something
// runs, and the one notice that closing the window keeps the program in the tray.
#pragma once

#include <gtk/gtk.h>

#include <memory>

#include "core/translation.h"
#include "device/agent.h"
#include "shell/tray/tray.h"

namespace tovek::shell {

inline constexpr const char* kQuitQuestion = N_("A command from your Tovek account is running. Quit anyway?");

// Ends the program as the tray's Quit does: at once when nothing from the account runs, else after the
// user confirms in a dialog. UI thread only.
void request_quit(GtkApplication* app);

// Opens the activity window. Nothing without the device agent. UI thread only.
void open_activity_window();

// Starts following the agent (its `device` may be null: then only the close notice is given) and
// drawing its state on `tray` (may be null: no tray this run). UI thread only; once.
void follow_agent(std::shared_ptr<const device::DeviceRegistration> device, std::shared_ptr<Tray> tray);

}  // namespace tovek::shell
