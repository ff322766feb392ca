/* The window manager of the window tests' virtual display: the least a
 * desktop must do for JUCE 7.0.5's windows, with Xlib only, no fonts and no
 * locale.
 *
 * JUCE 7.0.5 looks up the ICCCM and EWMH atoms it writes to its windows with
 * "only if exists" and then uses them unchecked: on a display where no window
 * manager has created WM_PROTOCOLS, a window's first property change fails
 * with BadAtom. This manager creates those atoms, announces them on the root
 * window, maps windows when asked, honours their size and position requests
 * and tells each window it has no frame.
 *
 *   lirovan-mini-wm
 *
 * It returns once it manages the display (exit 0; it goes on in the
 * background until the display closes), or fails with a one-line reason
 * (exit 1): no display, or another window manager already running.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <unistd.h>

static const char* const supportedNames[] = {
    "_NET_SUPPORTED", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_NAME",
    "_NET_FRAME_EXTENTS", "_NET_ACTIVE_WINDOW", "_NET_WM_PID", "_NET_WM_USER_TIME",
    "_NET_WM_PING", "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
    "_NET_WM_WINDOW_TYPE_COMBO", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN",
    "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_ABOVE", "_NET_WM_STATE_FULLSCREEN",
    "_NET_WM_STATE_MAXIMIZED_HORZ", "_NET_WM_STATE_MAXIMIZED_VERT",
    "_NET_WM_ALLOWED_ACTIONS", "_NET_WM_ACTION_RESIZE", "_NET_WM_ACTION_FULLSCREEN",
    "_NET_WM_ACTION_MINIMIZE", "_NET_WM_ACTION_CLOSE",
};
enum { numSupported = sizeof supportedNames / sizeof supportedNames[0] };

/* ICCCM atoms a window manager provides (not announced in _NET_SUPPORTED). */
static const char* const icccmNames[] = {
    "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_STATE", "WM_CHANGE_STATE",
};

static Atom wmState, frameExtents;
static int anotherManager;

static int whenSelectingFails (Display* d, XErrorEvent* e)
{
    (void) d;
    if (e->error_code == BadAccess)
        anotherManager = 1;
    return 0;
}

/* Windows come and go while requests about them are on the way: errors about
 * them are expected and ignored. */
static int ignoreErrors (Display* d, XErrorEvent* e)
{
    (void) d;
    (void) e;
    return 0;
}

/* The display closed: the tests are over. */
static int displayClosed (Display* d)
{
    (void) d;
    _exit (0);
}

static void manage (Display* d, Window w)
{
    const long normal[2] = { NormalState, None };
    const long noFrame[4] = { 0, 0, 0, 0 };
    XChangeProperty (d, w, wmState, wmState, 32, PropModeReplace, (const unsigned char*) normal, 2);
    XChangeProperty (d, w, frameExtents, XA_CARDINAL, 32, PropModeReplace, (const unsigned char*) noFrame, 4);
    XMapWindow (d, w);
}

static void configure (Display* d, const XConfigureRequestEvent* r)
{
    XWindowChanges c;
    c.x = r->x;
    c.y = r->y;
    c.width = r->width;
    c.height = r->height;
    c.border_width = r->border_width;
    c.sibling = r->above;
    c.stack_mode = r->detail;
    XConfigureWindow (d, r->window, (unsigned int) r->value_mask, &c);
}

static int takeOver (Display* d)
{
    const Window root = DefaultRootWindow (d);

    XSetErrorHandler (whenSelectingFails);
    XSelectInput (d, root, SubstructureRedirectMask | SubstructureNotifyMask);
    XSync (d, False);
    if (anotherManager)
    {
        fprintf (stderr, "lirovan-mini-wm: another window manager is running on %s\n", DisplayString (d));
        return 0;
    }
    XSetErrorHandler (ignoreErrors);

    Atom supported[numSupported];
    XInternAtoms (d, (char**) supportedNames, numSupported, False, supported);
    Atom icccm[sizeof icccmNames / sizeof icccmNames[0]];
    XInternAtoms (d, (char**) icccmNames, (int) (sizeof icccmNames / sizeof icccmNames[0]), False, icccm);
    wmState = XInternAtom (d, "WM_STATE", False);
    frameExtents = XInternAtom (d, "_NET_FRAME_EXTENTS", False);

    /* The EWMH check window: it and the root name each other. */
    const Window check = XCreateSimpleWindow (d, root, -1, -1, 1, 1, 0, 0, 0);
    const Atom checkAtom = XInternAtom (d, "_NET_SUPPORTING_WM_CHECK", False);
    const Atom utf8 = XInternAtom (d, "UTF8_STRING", False);
    XChangeProperty (d, check, checkAtom, XA_WINDOW, 32, PropModeReplace, (const unsigned char*) &check, 1);
    XChangeProperty (d, root, checkAtom, XA_WINDOW, 32, PropModeReplace, (const unsigned char*) &check, 1);
    XChangeProperty (d, check, XInternAtom (d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                     (const unsigned char*) "lirovan-mini-wm", (int) strlen ("lirovan-mini-wm"));
    XChangeProperty (d, root, supported[0], XA_ATOM, 32, PropModeReplace, (const unsigned char*) supported, numSupported);

    /* Windows mapped before this manager started. */
    Window rootReturn, parent, *children = NULL;
    unsigned int count = 0;
    if (XQueryTree (d, root, &rootReturn, &parent, &children, &count))
    {
        for (unsigned int i = 0; i < count; ++i)
        {
            XWindowAttributes a;
            if (children[i] != check && XGetWindowAttributes (d, children[i], &a)
                && ! a.override_redirect && a.map_state == IsViewable)
                manage (d, children[i]);
        }
        XFree (children);
    }
    XSync (d, False);
    return 1;
}

static void run (Display* d)
{
    for (;;)
    {
        XEvent e;
        XNextEvent (d, &e);
        if (e.type == MapRequest)
            manage (d, e.xmaprequest.window);
        else if (e.type == ConfigureRequest)
            configure (d, &e.xconfigurerequest);
    }
}

int main (void)
{
    Display* d = XOpenDisplay (NULL);
    if (d == NULL)
    {
        const char* name = getenv ("DISPLAY");
        fprintf (stderr, "lirovan-mini-wm: cannot open display \"%s\"\n", name != NULL ? name : "");
        return 1;
    }
    if (! takeOver (d))
        return 1;

    /* Managing: return to the caller and go on in the background, until the
     * display closes (Xlib then ends the process). */
    fflush (stderr);
    const pid_t child = fork();
    if (child < 0)
    {
        perror ("lirovan-mini-wm: fork");
        return 1;
    }
    if (child > 0)
        _exit (0);

    /* Nothing of the caller's stays open here (a test runner waits for its
     * output pipes to close). */
    setsid();
    const int null = open ("/dev/null", O_RDWR);
    if (null >= 0)
    {
        dup2 (null, 0);
        dup2 (null, 1);
        dup2 (null, 2);
        if (null > 2)
            close (null);
    }
    XSetIOErrorHandler (displayClosed);
    run (d);
    return 0;
}
