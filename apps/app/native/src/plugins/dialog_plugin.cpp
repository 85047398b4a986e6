// The native save dialog. It is shown without blocking the main loop: the
// call's responder moves into the dialog's response handler.

#include <gtk/gtk.h>

#include <cctype>
#include <cstdint>
#include <string>

#include "lib/dispatch.hpp"
#include "permissions/chosen_paths.hpp"
#include "plugins/plugins.hpp"
#include "plugins/save_dialog_start.hpp"

namespace keyloft::plugins {

namespace {

struct SaveRequest {
  shell::Responder responder;
  std::uint64_t page_id;
};

void on_save_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* request = static_cast<SaveRequest*>(data);
  nlohmann::json answer = nullptr;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))) {
      // The user's choice lets the asking page's next write to this file
      // past the write scope.
      acl::grant_chosen_path(request->page_id, file);
      answer = std::string(file);
      g_free(file);
    }
  }
  request->responder.resolve(std::move(answer));
  delete request;
  g_object_unref(dialog);
}

// "mid" -> "*.[mM][iI][dD]": GTK 3 patterns are case-sensitive.
std::string extension_pattern(const std::string& ext) {
  if (ext == "*") return "*";
  std::string out = "*.";
  for (unsigned char c : ext) {
    if (std::isalpha(c)) {
      out += '[';
      out += static_cast<char>(std::tolower(c));
      out += static_cast<char>(std::toupper(c));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      out += '[';
      out += static_cast<char>(c);
      out += ']';
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The window the dialog belongs to: the active one, else any visible one.
GtkWindow* parent_window() {
  GtkWindow* fallback = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* l = windows; l; l = l->next) {
    GtkWindow* w = GTK_WINDOW(l->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(w)) || gtk_window_get_window_type(w) != GTK_WINDOW_TOPLEVEL) continue;
    if (gtk_window_is_active(w)) {
      fallback = w;
      break;
    }
    if (!fallback) fallback = w;
  }
  g_list_free(windows);
  return fallback;
}

void save(const CommandArgs& args, shell::Invocation& call, shell::Responder& responder, shell::AppHandle&) {
  // Read everything before any GTK object exists.
  const auto default_path = args.text_or_null("defaultPath");
  const auto title = args.text_or_null("title");
  struct Filter {
    std::string name;
    std::vector<std::string> extensions;
  };
  std::vector<Filter> filters;
  if (const auto* list = args.optional("filters")) {
    if (!list->is_array()) args.invalid("filters", "expected a list of {name, extensions}");
    for (const auto& f : *list) {
      if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
          !f["extensions"].is_array())
        args.invalid("filters", "expected a list of {name, extensions}");
      Filter filter{f["name"].get<std::string>(), {}};
      for (const auto& e : f["extensions"]) {
        if (!e.is_string()) args.invalid("filters", "extensions must be texts");
        filter.extensions.push_back(e.get<std::string>());
      }
      filters.push_back(std::move(filter));
    }
  }

  if (!gdk_display_get_default()) return responder.reject("no display to show the save dialog on");

  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title ? title->c_str() : nullptr, parent_window(),
                                                             GTK_FILE_CHOOSER_ACTION_SAVE, nullptr, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  // The page only proposes: the dialog opens where the user can see it.
  const SaveDialogStart start = save_dialog_start(default_path);
  if (!start.folder.empty()) gtk_file_chooser_set_current_folder(chooser, start.folder.c_str());
  if (!start.name.empty()) gtk_file_chooser_set_current_name(chooser, start.name.c_str());
  for (const auto& f : filters) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(ext).c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
  }

  auto* request = new SaveRequest{std::move(responder), call.page_id};
  g_signal_connect(dialog, "response", G_CALLBACK(on_save_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

constexpr CommandTable kDialogCommands{std::array{responding("save", save)}};

}  // namespace

// Page side (page-scripts/dialog.js, packed at build time): alert() returns at
// once and confirm() answers a promise of true for OK. Both use the web view's
// own dialogs, which the window serves with native boxes; the grant holds no
// dialog command for them.
extern const std::string_view kDialogPageScript;

shell::Plugin make_dialog_plugin() {
  shell::Plugin plugin;
  plugin.name = "dialog";
  plugin.page_script = std::string(kDialogPageScript);
  plugin.router = plugin_router(kDialogCommands);
  return plugin;
}

}  // namespace keyloft::plugins
