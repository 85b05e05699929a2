// Test helper for the host end-to-end test, speaking to the X server directly:
//   qvo_x11_tool close <window-id>  sends WM_DELETE_WINDOW, the request a window manager sends
//                                   when the user presses the window's close button;
//   qvo_x11_tool grab <window-id>   writes the window's current pixels to stdout as a binary PPM;
//   qvo_x11_tool key <window-id> <keysym> [ctrl]   presses and releases a key in the window;
//   qvo_x11_tool click <window-id> <button>        presses and releases a mouse button on it.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

int closeWindow(Display *dpy, Window w) {
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    if (!XSendEvent(dpy, w, False, NoEventMask, &ev))
        return 1;
    XSync(dpy, False);
    return 0;
}

int grabWindow(Display *dpy, Window w) {
    XWindowAttributes attrs;
    if (!XGetWindowAttributes(dpy, w, &attrs) || attrs.map_state != IsViewable)
        return 1;
    XImage *img = XGetImage(dpy, w, 0, 0, attrs.width, attrs.height, AllPlanes, ZPixmap);
    if (!img)
        return 1;
    std::printf("P6\n%d %d\n255\n", attrs.width, attrs.height);
    std::vector<unsigned char> row(static_cast<size_t>(attrs.width) * 3);
    for (int y = 0; y < attrs.height; ++y) {
        for (int x = 0; x < attrs.width; ++x) {
            const unsigned long p = XGetPixel(img, x, y);
            row[x * 3] = static_cast<unsigned char>((p & img->red_mask) >> 16);
            row[x * 3 + 1] = static_cast<unsigned char>((p & img->green_mask) >> 8);
            row[x * 3 + 2] = static_cast<unsigned char>(p & img->blue_mask);
        }
        std::fwrite(row.data(), 1, row.size(), stdout);
    }
    XDestroyImage(img);
    return 0;
}

int sendKey(Display *dpy, Window w, const char *keysymName, bool ctrl) {
    const KeySym sym = XStringToKeysym(keysymName);
    if (sym == NoSymbol)
        return 2;
    // Keys go to the focused window: give it the focus first, as a window manager would on a click.
    XSetInputFocus(dpy, w, RevertToParent, CurrentTime);
    XSync(dpy, False);
    usleep(200 * 1000);
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xkey.display = dpy;
    ev.xkey.window = w;
    ev.xkey.root = DefaultRootWindow(dpy);
    ev.xkey.subwindow = None;
    ev.xkey.time = CurrentTime;
    ev.xkey.x = ev.xkey.y = 10;
    ev.xkey.same_screen = True;
    ev.xkey.keycode = XKeysymToKeycode(dpy, sym);
    ev.xkey.state = ctrl ? ControlMask : 0;
    ev.type = KeyPress;
    XSendEvent(dpy, w, True, KeyPressMask, &ev);
    ev.type = KeyRelease;
    XSendEvent(dpy, w, True, KeyReleaseMask, &ev);
    XSync(dpy, False);
    return 0;
}

int click(Display *dpy, Window w, unsigned button) {
    XEvent ev;
    std::memset(&ev, 0, sizeof ev);
    ev.xbutton.display = dpy;
    ev.xbutton.window = w;
    ev.xbutton.root = DefaultRootWindow(dpy);
    ev.xbutton.time = CurrentTime;
    ev.xbutton.x = ev.xbutton.y = 5;
    ev.xbutton.same_screen = True;
    ev.xbutton.button = button;
    ev.type = ButtonPress;
    XSendEvent(dpy, w, True, ButtonPressMask, &ev);
    ev.type = ButtonRelease;
    ev.xbutton.state = button == 1 ? Button1Mask : button == 3 ? Button3Mask : 0;
    XSendEvent(dpy, w, True, ButtonReleaseMask, &ev);
    XSync(dpy, False);
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvo_x11_tool close|grab|key|click <window-id> [...]\n");
        return 2;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "qvo_x11_tool: cannot open display\n");
        return 2;
    }
    const Window w = static_cast<Window>(std::strtoul(argv[2], nullptr, 0));
    const std::string action = argv[1];
    int rc = 2;
    if (action == "close")
        rc = closeWindow(dpy, w);
    else if (action == "grab")
        rc = grabWindow(dpy, w);
    else if (action == "key" && argc >= 4)
        rc = sendKey(dpy, w, argv[3], argc >= 5 && std::string(argv[4]) == "ctrl");
    else if (action == "click" && argc >= 4)
        rc = click(dpy, w, static_cast<unsigned>(std::atoi(argv[3])));
    XCloseDisplay(dpy);
    return rc;
}
