// Test helper for the updater's end-to-end test: presses a key with modifiers in a window, as a
// keyboard would (focus first, then a key press and release).
//   qvo_x11_key <window-id> <keysym-name> [ctrl] [shift] [alt]
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvo_x11_key <window-id> <keysym> [ctrl] [shift] [alt]\n");
        return 2;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy)
        return 1;
    const Window w = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const KeySym sym = XStringToKeysym(argv[2]);
    if (sym == NoSymbol)
        return 2;
    unsigned state = 0;
    for (int i = 3; i < argc; ++i) {
        if (!std::strcmp(argv[i], "ctrl"))
            state |= ControlMask;
        else if (!std::strcmp(argv[i], "shift"))
            state |= ShiftMask;
        else if (!std::strcmp(argv[i], "alt"))
            state |= Mod1Mask;
    }
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xkey.display = dpy;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(dpy);
    ev.xkey.time = CurrentTime;
    ev.xkey.same_screen = True;
    ev.xkey.state = state;
    ev.xkey.keycode = XKeysymToKeycode(dpy, sym);
    ev.xkey.type = KeyPress;
    XSendEvent(dpy, w, True, KeyPressMask, &ev);
    ev.xkey.type = KeyRelease;
    XSendEvent(dpy, w, True, KeyReleaseMask, &ev);
    XSync(dpy, False);
    XCloseDisplay(dpy);
    return 0;
}
