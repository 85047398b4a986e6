/* The baseline of the start-up benchmark: a bare GTK window with one WebKitGTK view loading the
 * page given as the first argument, drivable by WebKitWebDriver like the real window. */
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

/* The window's only view; on_create_web_view hands this same view to every automation session. */
static WebKitWebView *view;

static WebKitWebView *on_create_web_view(WebKitAutomationSession *session, gpointer data) {
  (void)session;
  (void)data;
  /* Returning the existing view lets a WebDriver session drive the page main already loaded,
     instead of a new window. */
  return view;
}

static void on_automation_started(WebKitWebContext *context, WebKitAutomationSession *session, gpointer data) {
  (void)context;
  (void)data;
  WebKitApplicationInfo *info = webkit_application_info_new();
  webkit_application_info_set_name(info, "minimal-window");
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), NULL);
}

int main(int argc, char **argv) {
  gtk_init(&argc, &argv);
  WebKitWebContext *context = webkit_web_context_get_default();
  /* Automation must be allowed on the context before WebKitWebDriver can start a session, and the
     view is marked as automation-controlled when it is built. */
  webkit_web_context_set_automation_allowed(context, TRUE);
  g_signal_connect(context, "automation-started", G_CALLBACK(on_automation_started), NULL);
  view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "is-controlled-by-automation", TRUE, NULL));
  GtkWidget *window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 800, 600);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  /* Closing the window ends gtk_main, so main returns 0. */
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), NULL);
  gtk_widget_show_all(window);
  /* Without an argument the view loads about:blank. */
  webkit_web_view_load_uri(view, argc > 1 ? argv[1] : "about:blank");
  gtk_main();
  return 0;
}
