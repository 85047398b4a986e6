/* Watches what reaches the X screen, for the start-up benchmark: on every damage report of the
 * root window it reads the screen back and prints the monotonic time in milliseconds and one
 * hash per pixel row ("<ms> <hash> <hash> ..."); a last line "end <ms> ..." gives the picture at
 * the end, when its standard input closes or after <max_ms>. The benchmark then finds the first
 * picture that already matches the settled one.
 * Usage: screen-probe <max_ms>   (DISPLAY names the screen; prints "ready" once watching) */
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>
#include <poll.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

static void print_picture(Display *display, Window root, int width, int height, const char *prefix) {
  double at = now_ms();
  XImage *image = XGetImage(display, root, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
  if (!image) return;
  printf("%s%.1f", prefix, at);
  for (int y = 0; y < height; y++) {
    /* FNV-1a over the row's pixels. */
    uint64_t h = 1469598103934665603ull;
    const unsigned char *row = (const unsigned char *)image->data + (size_t)y * (size_t)image->bytes_per_line;
    for (int x = 0; x < width * 4; x++) h = (h ^ row[x]) * 1099511628211ull;
    printf(" %016llx", (unsigned long long)h);
  }
  printf("\n");
  fflush(stdout);
  XDestroyImage(image);
}

int main(int argc, char **argv) {
  double duration = argc > 1 ? atof(argv[1]) : 60000;
  Display *display = XOpenDisplay(NULL);
  if (!display) {
    fprintf(stderr, "screen-probe: cannot open the display\n");
    return 1;
  }
  int damage_event, damage_error;
  if (!XDamageQueryExtension(display, &damage_event, &damage_error)) {
    fprintf(stderr, "screen-probe: no DAMAGE extension\n");
    return 1;
  }
  Window root = DefaultRootWindow(display);
  XWindowAttributes attributes;
  XGetWindowAttributes(display, root, &attributes);
  if (attributes.depth != 24) {
    fprintf(stderr, "screen-probe: needs a 24-bit screen\n");
    return 1;
  }
  Damage damage = XDamageCreate(display, root, XDamageReportNonEmpty);
  XSync(display, False);
  printf("ready %.1f\n", now_ms());
  fflush(stdout);

  double end = now_ms() + duration;
  struct pollfd watch[2] = {{ConnectionNumber(display), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  for (;;) {
    double left = end - now_ms();
    if (left <= 0) break;
    if (!XPending(display)) {
      if (poll(watch, 2, (int)left + 1) <= 0) continue;
      /* The benchmark is done with the screen. */
      if (watch[1].revents) break;
    }
    int damaged = 0;
    while (XPending(display)) {
      XEvent event;
      XNextEvent(display, &event);
      if (event.type == damage_event + XDamageNotify) damaged = 1;
    }
    if (!damaged) continue;
    /* Take the report, then read the screen: anything drawn after this reports again. */
    XDamageSubtract(display, damage, None, None);
    print_picture(display, root, attributes.width, attributes.height, "");
  }
  print_picture(display, root, attributes.width, attributes.height, "end ");
  XDamageDestroy(display, damage);
  XCloseDisplay(display);
  return 0;
}
