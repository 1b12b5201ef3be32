// A small X11 client for the end-to-end test:
//   x11_probe colours        prints how many distinct colours the screen shows
//   x11_probe extent         prints the box around everything not black: left top right bottom
//   x11_probe close NAME     asks the top-level window titled NAME to close, as a window
//                            manager would (WM_DELETE_WINDOW); exit 1 when there is none
//   x11_probe stats [FILE]   prints the screen's mean red, green and blue (0-255) and the
//                            percentages of black pixels and of light grey (204, 204, 204)
//                            ones; with FILE also saves the screen there as a PPM image
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdio>
#include <cstring>
#include <set>

namespace {

// Runs one command against the default X display per start: main opens the display, picks the
// command from argv, closes the display and returns the command's result as the exit status, with
// 2 for no display or bad usage. The three screen commands copy the root window through
// grab_screen, walk the copy pixel by pixel and destroy it themselves. The close command searches
// the window tree depth first from the root, comparing whole titles, and sends a client message to
// the first match. In that search a window of 0 means none was found.
Window find_named(Display* display, Window window, const char* name) {
    char* title = nullptr;
    if (XFetchName(display, window, &title) && title != nullptr) {
        bool same = std::strcmp(title, name) == 0;
        // The title belongs to this function once fetched, so it is compared first and then freed
        // before either way out.
        XFree(title);
        if (same) return window;
    }
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
    Window found = 0;
    // A match ends the loop rather than returning from it, so the child list is still freed below.
    for (unsigned int i = 0; i < count && found == 0; ++i) {
        found = find_named(display, children[i], name);
    }
    if (children != nullptr) XFree(children);
    return found;
}

// The whole screen as it is now; null when it cannot be read.
XImage* grab_screen(Display* display, int* width, int* height) {
    // The root window spans the screen, so its image takes in the windows shown on it. The caller
    // owns the image and must destroy it.
    Window root = DefaultRootWindow(display);
    XWindowAttributes attributes;
    XGetWindowAttributes(display, root, &attributes);
    *width = attributes.width;
    *height = attributes.height;
    return XGetImage(display, root, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
}

int count_colours(Display* display) {
    int width = 0, height = 0;
    XImage* image = grab_screen(display, &width, &height);
    // The -1 cannot be mistaken for a count: main prints it and exits with 1.
    if (image == nullptr) return -1;
    std::set<unsigned long> colours;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            colours.insert(XGetPixel(image, x, y));
    }
    XDestroyImage(image);
    return static_cast<int>(colours.size());
}

int print_extent(Display* display) {
    int width = 0, height = 0;
    XImage* image = grab_screen(display, &width, &height);
    if (image == nullptr) return 1;
    // The box starts inside out, so the first pixel that is not black sets all four sides. An
    // all-black 640 by 480 screen prints "640 480 -1 -1" and returns 1.
    int left = width, top = height, right = -1, bottom = -1;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (XGetPixel(image, x, y) == 0) continue;
            left = x < left ? x : left;
            right = x > right ? x : right;
            top = y < top ? y : top;
            bottom = y > bottom ? y : bottom;
        }
    }
    XDestroyImage(image);
    std::printf("%d %d %d %d\n", left, top, right, bottom);
    return right >= 0 ? 0 : 1;
}

int print_stats(Display* display, const char* file) {
    int width = 0, height = 0;
    XImage* image = grab_screen(display, &width, &height);
    if (image == nullptr) return 1;
    std::FILE* out = file != nullptr ? std::fopen(file, "wb") : nullptr;
    // The binary PPM header gives the size and the highest channel value. The loops below then
    // write three bytes a pixel, row by row from the top, which is the order the format needs.
    if (out != nullptr) std::fprintf(out, "P6\n%d %d\n255\n", width, height);
    double sum[3] = {0, 0, 0};
    long black = 0, grey = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            // The shifts bring each channel down to 0-255 for masks of eight bits at 16, 8 and 0.
            const int rgb[3] = {static_cast<int>((pixel & image->red_mask) >> 16),
                                static_cast<int>((pixel & image->green_mask) >> 8),
                                static_cast<int>(pixel & image->blue_mask)};
            for (int c = 0; c < 3; ++c) {
                sum[c] += rgb[c];
                if (out != nullptr) std::fputc(rgb[c], out);
            }
            // Nearly black counts too: (8, 8, 7) sums to 23 and is counted, (8, 8, 8) sums to 24
            // and is not.
            black += rgb[0] + rgb[1] + rgb[2] < 24;
            // Each channel may be up to 4 away from 204, so slightly uneven rendering still
            // counts.
            bool light_grey = true;
            for (int c = 0; c < 3; ++c)
                light_grey = light_grey && rgb[c] >= 200 && rgb[c] <= 208;
            grey += light_grey;
        }
    }
    if (out != nullptr) std::fclose(out);
    XDestroyImage(image);
    // A double makes the divisions below keep their fractions: 76800 black pixels of 307200 print
    // as 25.
    const double pixels = static_cast<double>(width) * height;
    std::printf("%.0f %.0f %.0f %.0f %.0f\n", sum[0] / pixels, sum[1] / pixels, sum[2] / pixels,
                100 * black / pixels, 100 * grey / pixels);
    return 0;
}

int ask_to_close(Display* display, const char* name) {
    Window window = find_named(display, DefaultRootWindow(display), name);
    if (window == 0) {
        std::fprintf(stderr, "x11_probe: no window titled %s\n", name);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    // Format 32 says that the data is read as the longs in data.l, where the protocol atom and the
    // time go.
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    XSendEvent(display, window, False, NoEventMask, &event);
    // XSendEvent only queues the request, so it is flushed here. The 0 below means the request was
    // sent, not that the window has closed.
    XFlush(display);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "x11_probe: cannot open the display\n");
        return 2;
    }
    // This stays 2 when no command matches, so bad usage and a missing display share an exit
    // status.
    int result = 2;
    if (argc == 2 && std::strcmp(argv[1], "colours") == 0) {
        int colours = count_colours(display);
        std::printf("%d\n", colours);
        result = colours > 0 ? 0 : 1;
    } else if (argc == 2 && std::strcmp(argv[1], "extent") == 0) {
        result = print_extent(display);
    } else if (argc == 3 && std::strcmp(argv[1], "close") == 0) {
        result = ask_to_close(display, argv[2]);
    } else if ((argc == 2 || argc == 3) && std::strcmp(argv[1], "stats") == 0) {
        result = print_stats(display, argc == 3 ? argv[2] : nullptr);
    } else {
        std::fprintf(stderr, "usage: x11_probe colours | extent | close NAME | stats [FILE]\n");
    }
    XCloseDisplay(display);
    return result;
}
