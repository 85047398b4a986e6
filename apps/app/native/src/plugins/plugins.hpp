#pragma once
// The shell's plug-ins that the pages call: native save dialog, scoped file
// access, the opener, the application facts and path helpers.
//
// Each factory returns a `keyloft::shell::Plugin` whose router answers the
// commands below and returns false (unanswered) for any other command; the
// shell then answers "Command {} not found". The shell has already passed
// every call through keyloft::acl::check_command; the fs and opener routers
// additionally hold each path to its scope with keyloft::acl::check_path.
// Argument forms are documented in shell/BRIDGE.md.
//
//   make_dialog_plugin()  "dialog":  save
//                                    (GTK; answers when its dialog closes;
//                                    the chosen path is granted one write,
//                                    permissions/chosen_paths.hpp)
//   make_fs_plugin()      "fs":      write_file, mkdir, remove
//                                    (write_file answers from the blocking pool)
//   make_opener_plugin()  "opener":  open_path
//   make_app_plugin()     "app":     version, name
//   make_path_plugin()    "path":    resolve_directory, join
//
// The dialog plug-in's page script makes window.alert return at once and
// window.confirm answer a promise of true for OK, both through the web view's
// own dialogs, which the window serves with native boxes (the grant holds no
// dialog command for them). The opener brings no page script: links leave
// through the web view's navigation policy.
//
// Registration order at start-up: wendle, dialog, fs, opener; "app" and
// "path" are shell areas and may be registered anywhere.
//
// Every router must be called on the main thread (the dialog creates GTK
// objects there); the others do not touch GTK.

#include "shell/app_handle.hpp"

namespace keyloft::plugins {

shell::Plugin make_dialog_plugin();
shell::Plugin make_fs_plugin();
shell::Plugin make_opener_plugin();
shell::Plugin make_app_plugin();
shell::Plugin make_path_plugin();

}  // namespace keyloft::plugins
