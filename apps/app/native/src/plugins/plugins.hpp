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
//   make_dialog_plugin()  "dialog":  save, message, confirm
//                                    (GTK; each answers when its dialog closes)
//   make_fs_plugin()      "fs":      write_file, mkdir, remove
//                                    (write_file answers from the blocking pool)
//   make_opener_plugin()  "opener":  open_path
//   make_app_plugin()     "app":     version, name
//   make_path_plugin()    "path":    resolve_directory, join
//
// The dialog plug-in's page script replaces window.alert (returns at once)
// and window.confirm (a promise of true for OK) with the native boxes of
// "plugin:dialog|message" / "plugin:dialog|confirm". The window's grant does
// not hold those two, so the script falls back to the web view's own
// dialogs. The opener brings no page script: links leave through the web
// view's navigation policy.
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
