/*
 * Hooks three signals of one web view to the WindowState given at attach time, which must outlive
 * them. decide-policy lets through navigations to the window's own pages and to about:blank or
 * about:srcdoc, hands http, https, mailto and tel links to the desktop's default handler, and
 * ignores every other navigation or new-window decision. script-dialog turns alert and confirm
 * into GTK message boxes that answer the page later, and create refuses every new view, so no page
 * ever opens a second window.
 */
#include "window/navigation.hpp"

#include <string>
#include <string_view>

#include "window/glib_ptr.hpp"

namespace keyloft::shell {

namespace {

bool is_external_link(const std::string& scheme) {
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

// A failed launch is only logged; the caller ignores the decision either way, so nothing opens
// inside the window.
void open_externally(const char* uri) {
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, error.out())) {
    g_printerr("could not open %s: %s\n", uri, error.message());
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  // Response decisions return FALSE and keep WebKit's own handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // A URI without a valid scheme leaves `scheme` empty, which no external link matches, so the
  // navigation is ignored.
  GCharPtr scheme_raw(uri ? g_uri_parse_scheme(uri) : nullptr);
  const std::string scheme = scheme_raw ? ascii_lower(scheme_raw.get()) : std::string();

  // Only same-window navigations can load a page; a target=_blank link to one of our own pages is
  // a new-window action, falls through, and is ignored.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (is_page_uri(state->context->config, uri) || std::string_view(uri ? uri : "") == "about:blank" ||
       std::string_view(uri ? uri : "") == "about:srcdoc")) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Links leave through the desktop's handler, never inside the window. A
  // same-window navigation must come from the user, so a script cannot
  // launch programs on its own.
  if (is_external_link(scheme) &&
      (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || webkit_navigation_action_is_user_gesture(action))) {
    open_externally(uri);
  }
  // External links that were just launched are ignored here too, so the view stays on its current
  // page.
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_message_response(GtkDialog* dialog, gint, gpointer) { gtk_widget_destroy(GTK_WIDGET(dialog)); }

// Any response other than OK, including closing the box, answers the confirm as not confirmed.
void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  auto* script_dialog = static_cast<WebKitScriptDialog*>(data);
  webkit_script_dialog_confirm_set_confirmed(script_dialog, response == GTK_RESPONSE_OK);
  webkit_script_dialog_close(script_dialog);
  // Drops the reference taken when the handler was connected, so the dialog is released only after
  // its answer is set.
  webkit_script_dialog_unref(script_dialog);
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

gboolean on_script_dialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
  auto* state = static_cast<WindowState*>(data);
  const auto type = webkit_script_dialog_get_dialog_type(dialog);
  // Prompt and before-unload dialogs return FALSE and keep WebKit's default handling.
  if (type != WEBKIT_SCRIPT_DIALOG_ALERT && type != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  const bool confirm = type == WEBKIT_SCRIPT_DIALOG_CONFIRM;
  GtkWidget* box = gtk_message_dialog_new(
      GTK_WINDOW(state->window), GTK_DIALOG_DESTROY_WITH_PARENT, confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
      confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", webkit_script_dialog_get_message(dialog));
  gtk_window_set_title(GTK_WINDOW(box), state->context->config.product_name.c_str());
  gtk_window_set_modal(GTK_WINDOW(box), TRUE);
  if (confirm) {
    // The page waits for the answer; the window stays responsive meanwhile.
    g_signal_connect(box, "response", G_CALLBACK(on_confirm_response), webkit_script_dialog_ref(dialog));
  } else {
    // Not keeping a reference closes the page's alert at once.
    g_signal_connect(box, "response", G_CALLBACK(on_message_response), nullptr);
  }
  gtk_widget_show(box);
  return TRUE;
}

// Returning no view means WebKit creates none; new-window links were already handled in
// decide-policy.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

}  // namespace

// The state is passed to every handler as its user data.
void attach_navigation_policy(WebKitWebView* view, WindowState* state) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);
}

}  // namespace keyloft::shell
