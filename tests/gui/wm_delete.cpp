// Asks an X window to close as a window manager does when its close button
// or Alt+F4 is pressed: a WM_PROTOCOLS client message carrying
// WM_DELETE_WINDOW. The real-window checks run without a window manager.
// Argument: the window's id (decimal or 0x hexadecimal). Exit status 0 once
// the message is sent, 1 when the display or the window is not there, 2 on
// a usage error.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace {

bool windowGone = false;

int onError(Display *, XErrorEvent *) {
    windowGone = true;
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wm_delete WINDOW\n");
        return 2;
    }
    char *end = nullptr;
    const unsigned long id = std::strtoul(argv[1], &end, 0);
    if (end == argv[1] || *end != '\0' || id == 0) {
        std::fprintf(stderr, "wm_delete: not a window id: %s\n", argv[1]);
        return 2;
    }
    Display *display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "wm_delete: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(onError);
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = static_cast<Window>(id);
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display, static_cast<Window>(id), False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    if (windowGone) {
        std::fprintf(stderr, "wm_delete: no window %s\n", argv[1]);
        return 1;
    }
    return 0;
}
