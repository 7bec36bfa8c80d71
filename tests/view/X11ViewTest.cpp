// Video views drawn into real X11 windows of a private Xvfb server: the test
// creates its own window, shows known frames through the public API and reads
// the window's pixels back.
// GoogleTest comes before Xlib, whose macros (None, Bool, Status) would
// clash with its names.
#include <gtest/gtest.h>
// clang-format off
#include <X11/Xlib.h>
#include <X11/Xutil.h>
// clang-format on

#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "XServer.h"
#include "vkvx/vkvx.h"

namespace {

constexpr uint32_t kViewWidth = 64;
constexpr uint32_t kViewHeight = 48;
// The window's background, set directly as background_pixel. readWindow masks each pixel to its
// low 24 bits and reads them as 0xRRGGBB, so the comparison with this value matches only on a
// 24-bit TrueColor layout.
constexpr uint32_t kBackground = 0x203040;  // the test window's background, 0xRRGGBB

// Colour with 8 bits per channel; expectWindow compares these with operator== and reports the
// first mismatch.
struct Rgb {
    uint8_t r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

// Splits 0xRRGGBB into bytes; the uint8_t casts drop the higher bits, e.g. 0x203040 gives r=0x20,
// g=0x30, b=0x40.
Rgb rgbOf(uint32_t value) { return {uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)}; }

// A frame with its own buffer.
struct TestFrame {
    // frame.Buffer points into bytes. Moving a TestFrame keeps that pointer valid because the
    // vector's storage moves with it. A copy would still point at the source's bytes.
    VKVX_FRAME frame{};
    std::vector<uint8_t> bytes;

    // The buffer is zero-filled and holds width*height elements of the given size; the size_t cast
    // keeps the product out of 32-bit arithmetic.
    TestFrame(uint32_t width, uint32_t height, int32_t format, uint8_t element)
        : bytes(size_t(width) * height * element)
    {
        frame.Width = width;
        frame.Height = height;
        frame.Format = format;
        frame.BytesPerElement = element;
        frame.Buffer = bytes.data();
    }
};

// The colour expected at (x, y) of the patterned frames below.
Rgb pattern(uint32_t x, uint32_t y) { return {uint8_t(x * 7 + y), uint8_t(y * 5 + 3), uint8_t(x * 3 ^ y)}; }

// 4-byte pixels: blue, green, red and a byte without colour.
TestFrame fourByteFrame(uint32_t width, uint32_t height, int32_t format)
{
    TestFrame f(width, height, format, 4);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            // Row-major offset, e.g. x=1, y=0 gives byte 4 and x=0, y=1 gives byte width*4.
            uint8_t* p = &f.bytes[(size_t(y) * width + x) * 4];
            Rgb c = pattern(x, y);
            p[0] = c.b;
            p[1] = c.g;
            p[2] = c.r;
            // The fourth byte carries a value that changes with x, so the drawn colours must come
            // from the first three bytes only.
            p[3] = uint8_t(0xA5 ^ x);
        }
    }
    return f;
}

// 8-byte pixels: four little-endian 16-bit components whose low bytes must
// not show.
TestFrame sixteenBitFrame(uint32_t width, uint32_t height, int32_t format)
{
    TestFrame f(width, height, format, 8);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &f.bytes[(size_t(y) * width + x) * 8];
            Rgb c = pattern(x, y);
            // Each colour sits in the high byte and the low byte is non-zero filler, e.g. c.b=0x12
            // gives 0x12C0; the fourth component is all ones.
            const uint16_t components[4] = {uint16_t(c.b << 8 | 0xC0), uint16_t(c.g << 8 | 0x7F),
                                            uint16_t(c.r << 8 | 0xFF), uint16_t(0xFFFF)};
            // memcpy stores the components in host byte order; on a little-endian host 0x12C0
            // lands as bytes C0 12, the layout the file's comment describes.
            std::memcpy(p, components, sizeof components);
        }
    }
    return f;
}

// Shared by every test in the suite. It stays null when Xvfb is missing or fails to start, and
// g_serverError then keeps the reason for each SetUp to report.
XServer* g_server = nullptr;
std::string g_serverError;

class X11ViewTest : public ::testing::Test {
protected:
    // Runs once per suite. DISPLAY is pointed at the private server so that view creation reaches
    // it; tests that need another server change DISPLAY only around their creation call.
    static void SetUpTestSuite()
    {
        if (!XServer::installed()) {
            return;
        }
        g_server = new XServer;
        // On failure the server object is discarded, so a null g_server means no usable server.
        if (!g_server->start(g_serverError)) {
            delete g_server;
            g_server = nullptr;
            return;
        }
        setenv("DISPLAY", g_server->name().c_str(), 1);
    }

    // Deleting a null pointer does nothing, so this also covers a server that never started.
    static void TearDownTestSuite()
    {
        delete g_server;
        g_server = nullptr;
    }

    // Skips when Xvfb is absent and fails the test with the start error when the server did not
    // come up. A failed ASSERT returns before initialised_ is set, so TearDown skips VKVX_CleanUp.
    void SetUp() override
    {
        if (!XServer::installed()) {
            GTEST_SKIP() << "Xvfb is not installed";
        }
        ASSERT_NE(g_server, nullptr) << g_serverError;
        display_ = XOpenDisplay(g_server->name().c_str());
        ASSERT_NE(display_, nullptr);
        // The window is created on the test's own connection before the library is initialised;
        // every test reads its pixels back through display_.
        window_ = makeWindow(InputOutput);
        // Initialisation counts as successful for any result of 1 or more; initialised_ pairs this
        // with the VKVX_CleanUp in TearDown.
        ASSERT_GE(VKVX_Initialize(), 1);
        initialised_ = true;
    }

    // VKVX_CleanUp also destroys views a test left behind. Closing display_ destroys the windows
    // made on it, because their close-down mode stays at the default.
    void TearDown() override
    {
        if (initialised_) {
            VKVX_CleanUp();
        }
        if (display_) {
            XCloseDisplay(display_);
        }
    }

    // An InputOnly window must be created with depth 0 and without a background pixel, so both
    // depend on windowClass. XSync makes sure the server has the mapped window before the library
    // looks it up over its own connection.
    Window makeWindow(int windowClass)
    {
        XSetWindowAttributes attributes{};
        attributes.background_pixel = kBackground;
        unsigned long mask = windowClass == InputOutput ? CWBackPixel : 0;
        Window w = XCreateWindow(display_, DefaultRootWindow(display_), 10, 10, kViewWidth, kViewHeight, 0,
                                 windowClass == InputOutput ? DefaultDepth(display_, 0) : 0,
                                 static_cast<unsigned>(windowClass), CopyFromParent, mask, &attributes);
        XMapWindow(display_, w);
        XSync(display_, False);
        return w;
    }

    // The status starts at a value no call returns, so any write to it on a successful creation is
    // caught by the second expectation.
    VP_HANDLE createView(Window window, uint32_t width = kViewWidth, uint32_t height = kViewHeight)
    {
        VP_VIEW_PARAMETERS parameters{width, height};
        int32_t status = 12345;
        VP_HANDLE view = VP_CreateVideoView(window, &parameters, &status);
        EXPECT_NE(view, nullptr) << "status " << status;
        EXPECT_EQ(status, 12345) << "a successful creation leaves the status alone";
        return view;
    }

    // Expects creation to fail. A view created anyway is destroyed, so a wrong success does not
    // carry over into later checks.
    int32_t createStatus(VP_WINDOW window)
    {
        VP_VIEW_PARAMETERS parameters{kViewWidth, kViewHeight};
        int32_t status = 0;
        VP_HANDLE view = VP_CreateVideoView(window, &parameters, &status);
        EXPECT_EQ(view, nullptr);
        if (view) {
            VP_DestroyVideoView(view);
        }
        return status;
    }

    // The window's pixels, line after line.
    std::vector<Rgb> readWindow()
    {
        // Flushes and waits for this connection's pending requests before the pixels are read.
        XSync(display_, False);
        // Reads the whole view area as one image; this returns null when the window is gone or
        // cannot be read, which counts as a failure.
        XImage* image = XGetImage(display_, window_, 0, 0, kViewWidth, kViewHeight, AllPlanes, ZPixmap);
        std::vector<Rgb> pixels;
        if (!image) {
            ADD_FAILURE() << "XGetImage failed";
            return pixels;
        }
        for (uint32_t y = 0; y < kViewHeight; ++y) {
            for (uint32_t x = 0; x < kViewWidth; ++x) {
                // XGetPixel returns the raw pixel value; only its low 24 bits are kept as
                // 0xRRGGBB.
                unsigned long value = XGetPixel(image, int(x), int(y));
                pixels.push_back(rgbOf(uint32_t(value & 0xFFFFFF)));
            }
        }
        XDestroyImage(image);
        return pixels;
    }

    // Compares the window with the pattern inside width x height and the
    // background outside; reports the first difference.
    void expectWindow(uint32_t width, uint32_t height, const char* what)
    {
        std::vector<Rgb> pixels = readWindow();
        // Stops here when readWindow failed and returned no pixels, so the loop below never
        // indexes past the vector.
        ASSERT_EQ(pixels.size(), size_t(kViewWidth) * kViewHeight);
        for (uint32_t y = 0; y < kViewHeight; ++y) {
            for (uint32_t x = 0; x < kViewWidth; ++x) {
                // Pixels inside the width x height rectangle must match the pattern and all others
                // the background, e.g. width=20, height=9 checks x<20, y<9 against the pattern.
                Rgb expected = (x < width && y < height) ? pattern(x, y) : rgbOf(kBackground);
                Rgb got = pixels[size_t(y) * kViewWidth + x];
                if (!(got == expected)) {
                    ADD_FAILURE() << what << ": pixel (" << x << ", " << y << ") is " << int(got.r) << "/"
                                  << int(got.g) << "/" << int(got.b) << ", expected " << int(expected.r) << "/"
                                  << int(expected.g) << "/" << int(expected.b);
                    // Only the first difference is reported, which keeps a badly drawn frame down
                    // to one failure line.
                    return;
                }
            }
        }
    }

    // Repaints the background and waits for it, so a frame that drew nothing shows background and
    // fails the pattern check instead of passing on the previous case's pixels.
    void clearWindow()
    {
        XClearWindow(display_, window_);
        XSync(display_, False);
    }

    Display* display_ = nullptr;
    Window window_ = 0;
    bool initialised_ = false;
};

TEST_F(X11ViewTest, ShowsFramesPixelForPixel)
{
    VP_HANDLE view = createView(window_);
    ASSERT_NE(view, nullptr);
    // A new view draws nothing before its first frame, so the whole window is still background.
    expectWindow(0, 0, "before the first frame");

    // Each case owns its frame; the aggregate takes the returned TestFrame objects directly, so
    // their buffers stay valid for the loop.
    struct Case {
        const char* what;
        TestFrame frame;
    } cases[] = {
        {"format 0, 4-byte pixels", fourByteFrame(kViewWidth, kViewHeight, 0)},
        {"format 1, 4-byte pixels", fourByteFrame(kViewWidth, kViewHeight, 1)},
        {"format 2, 16-bit components", sixteenBitFrame(kViewWidth, kViewHeight, 2)},
        {"format 3, 16-bit components", sixteenBitFrame(kViewWidth, kViewHeight, 3)},
        // The USB 3 device delivers colour modes 0 and 1 in 8-byte elements.
        {"format 1 in 8-byte elements", sixteenBitFrame(kViewWidth, kViewHeight, 1)},
        // A frame that says its elements are 4 bytes is not read as 8-byte
        // pixels, which would run past its buffer.
        {"format 2 in 4-byte elements", fourByteFrame(kViewWidth, kViewHeight, 2)},
    };
    // Every case starts from a cleared window, so each frame has to draw all 64x48 pixels itself.
    for (Case& c : cases) {
        clearWindow();
        EXPECT_EQ(VP_DisplayFrame(view, &c.frame.frame), 0) << c.what;
        expectWindow(kViewWidth, kViewHeight, c.what);
    }
    EXPECT_EQ(VP_DestroyVideoView(view), 0);
}

TEST_F(X11ViewTest, SmallerFrameDrawsItsRectangleOnly)
{
    VP_HANDLE view = createView(window_);
    ASSERT_NE(view, nullptr);
    // A 20x9 frame in a 64x48 view lands at the top-left corner. The fresh window is never
    // cleared, so everything outside the rectangle must still be background.
    TestFrame small = sixteenBitFrame(20, 9, 2);
    EXPECT_EQ(VP_DisplayFrame(view, &small.frame), 0);
    expectWindow(20, 9, "20x9 frame");
    EXPECT_EQ(VP_DestroyVideoView(view), 0);
}

TEST_F(X11ViewTest, RefusedFramesDrawNothing)
{
    VP_HANDLE view = createView(window_);
    ASSERT_NE(view, nullptr);
    // A null frame is refused as a parameter error before any drawing.
    EXPECT_EQ(VP_DisplayFrame(view, nullptr), VKVX_ERROR_INVALID_PARAMETER);

    struct Case {
        const char* what;
        TestFrame frame;
        int32_t expected;
    } cases[] = {
        {"format 4", sixteenBitFrame(kViewWidth, kViewHeight, 4), VKVX_ERROR_COLOUR_SPACE},
        {"format -1", fourByteFrame(kViewWidth, kViewHeight, -1), VKVX_ERROR_COLOUR_SPACE},
        {"audio format 100", fourByteFrame(kViewWidth, kViewHeight, 100), VKVX_ERROR_COLOUR_SPACE},
        {"null buffer", fourByteFrame(kViewWidth, kViewHeight, 1), VKVX_ERROR_COLOUR_SPACE},
        {"one column too wide", fourByteFrame(kViewWidth + 1, kViewHeight, 1), VKVX_ERROR_INVALID_PARAMETER},
        {"one line too high", sixteenBitFrame(kViewWidth, kViewHeight + 1, 2), VKVX_ERROR_INVALID_PARAMETER},
    };
    // The null buffer is set after construction; the TestFrame's vector still owns its bytes and
    // frees them as usual.
    cases[3].frame.frame.Buffer = nullptr;
    for (Case& c : cases) {
        EXPECT_EQ(VP_DisplayFrame(view, &c.frame.frame), c.expected) << c.what;
        // The window is not cleared between cases, so a partial draw by any refused frame would
        // stay visible and fail this check.
        expectWindow(0, 0, c.what);
    }
    // The view still draws after the refusals.
    TestFrame good = fourByteFrame(kViewWidth, kViewHeight, 0);
    // A good frame after six refusals must still draw all of it, so a refusal leaves the view
    // usable.
    EXPECT_EQ(VP_DisplayFrame(view, &good.frame), 0);
    expectWindow(kViewWidth, kViewHeight, "after the refusals");
    EXPECT_EQ(VP_DestroyVideoView(view), 0);
}

TEST_F(X11ViewTest, DestroyTwiceGivesInvalidHandle)
{
    VP_HANDLE view = createView(window_);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(VP_DestroyVideoView(view), 0);
    // Once destroyed, the handle is unknown both to a second destroy and to drawing.
    EXPECT_EQ(VP_DestroyVideoView(view), VKVX_ERROR_INVALID_HANDLE);
    TestFrame frame = fourByteFrame(kViewWidth, kViewHeight, 0);
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), VKVX_ERROR_INVALID_HANDLE);
}

TEST_F(X11ViewTest, TwoViewsOnOneWindowLiveIndependently)
{
    VP_HANDLE first = createView(window_);
    VP_HANDLE second = createView(window_, 16, 16);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    // Two views on one window get distinct handles; destroying the first must leave the second
    // drawing its 16x16 corner with the rest as background.
    EXPECT_NE(first, second);
    EXPECT_EQ(VP_DestroyVideoView(first), 0);
    TestFrame frame = fourByteFrame(16, 16, 1);
    EXPECT_EQ(VP_DisplayFrame(second, &frame.frame), 0);
    expectWindow(16, 16, "second view");
    EXPECT_EQ(VP_DestroyVideoView(second), 0);
}

TEST_F(X11ViewTest, WindowsThatCannotBeDrawnGiveDrawingFailure)
{
    Window gone = makeWindow(InputOutput);
    // XSync makes sure the window is gone on the server before the library is asked to use it.
    XDestroyWindow(display_, gone);
    XSync(display_, False);
    Window inputOnly = makeWindow(InputOnly);

    EXPECT_EQ(createStatus(gone), VKVX_ERROR_DIRECT2D) << "destroyed window";
    EXPECT_EQ(createStatus(0), VKVX_ERROR_DIRECT2D) << "window 0";
    EXPECT_EQ(createStatus(0x1FFFFFFF), VKVX_ERROR_DIRECT2D) << "unknown window id";
    // An existing window's id with bit 40 set, e.g. 0x200001 becomes 0x10000200001. The library
    // has to refuse it rather than cut it down to the 32-bit id of window_.
    EXPECT_EQ(createStatus(VP_WINDOW(1) << 40 | window_), VKVX_ERROR_DIRECT2D) << "id beyond 32 bits";
    EXPECT_EQ(createStatus(inputOnly), VKVX_ERROR_DIRECT2D) << "input-only window";

    // Sizes the X protocol cannot carry.
    for (auto size : {std::pair<uint32_t, uint32_t>{0, 10}, {10, 0}, {40000, 10}}) {
        // Widths or heights of 0 and a width of 40000 give no view and the drawing-failure status,
        // even on a usable window.
        VP_VIEW_PARAMETERS parameters{size.first, size.second};
        int32_t status = 0;
        EXPECT_EQ(VP_CreateVideoView(window_, &parameters, &status), nullptr);
        EXPECT_EQ(status, VKVX_ERROR_DIRECT2D) << size.first << "x" << size.second;
    }
    // A null status pointer is allowed.
    VP_VIEW_PARAMETERS parameters{kViewWidth, kViewHeight};
    // The status pointer may be null; the failing creation must then just return null.
    EXPECT_EQ(VP_CreateVideoView(gone, &parameters, nullptr), nullptr);
}

int g_callerErrors = 0;
// Counts the errors that reach this handler. It returns instead of exiting, which Xlib's default
// handler would do, so the test can go on after an X error.
int callerHandler(Display*, XErrorEvent*)
{
    ++g_callerErrors;
    return 0;
}

TEST_F(X11ViewTest, CallersErrorHandlerStaysInPlaceAndSeesOnlyItsOwnErrors)
{
    // The handler is installed before the library makes any X requests. The unknown window makes
    // the library's own requests fail, and the whole view life below must not pass any error on to
    // this handler.
    XErrorHandler before = XSetErrorHandler(&callerHandler);
    g_callerErrors = 0;
    EXPECT_EQ(createStatus(0x1FFFFFFF), VKVX_ERROR_DIRECT2D);
    VP_HANDLE view = createView(window_);
    ASSERT_NE(view, nullptr);
    TestFrame frame = fourByteFrame(kViewWidth, kViewHeight, 0);
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), 0);
    EXPECT_EQ(VP_DestroyVideoView(view), 0);
    EXPECT_EQ(g_callerErrors, 0) << "the view's errors went to the caller's handler";

    // The caller's own errors still reach its handler.
    XMapWindow(display_, 0x1FFFFFFF);
    XSync(display_, False);
    EXPECT_EQ(g_callerErrors, 1);
    // Restoring the previous handler hands back the one installed above, which shows the library
    // left the process-wide handler in place.
    EXPECT_EQ(XSetErrorHandler(before), &callerHandler);
}

TEST_F(X11ViewTest, WindowClosedUnderTheViewDoesNotEndTheProcess)
{
    VP_HANDLE view = createView(window_);
    ASSERT_NE(view, nullptr);
    // The window is destroyed on the server while the view still refers to it. The next draws must
    // neither fail nor end the process, and destroying the view still succeeds.
    XDestroyWindow(display_, window_);
    XSync(display_, False);
    TestFrame frame = fourByteFrame(kViewWidth, kViewHeight, 0);
    // Drawing errors are not passed on.
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), 0);
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), 0);
    EXPECT_EQ(VP_DestroyVideoView(view), 0);
}

TEST_F(X11ViewTest, LostServerGivesDrawingFailure)
{
    XServer doomed;
    std::string error;
    // A second Xvfb whose loss is simulated below; g_server stays up for the rest of the suite.
    ASSERT_TRUE(doomed.start(error)) << error;
    Display* other = XOpenDisplay(doomed.name().c_str());
    ASSERT_NE(other, nullptr);
    Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 32, 32, 0, 0, 0);
    XMapWindow(other, w);
    // The window outlives this connection, which is closed before the server
    // goes away.
    XSetCloseDownMode(other, RetainPermanent);
    // RetainPermanent keeps the window on the server after this connection closes, so only the
    // view's own connection to that server remains.
    XCloseDisplay(other);

    // The view takes its server from DISPLAY at creation, so DISPLAY points at the second server
    // just for this call and is set back at once for later creations.
    setenv("DISPLAY", doomed.name().c_str(), 1);
    VP_HANDLE view = createView(w, 32, 32);
    setenv("DISPLAY", g_server->name().c_str(), 1);
    ASSERT_NE(view, nullptr);
    TestFrame frame = fourByteFrame(32, 32, 0);
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), 0);

    doomed.stop(true);
    // With the server gone, every draw reports a drawing failure, not only the first.
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), VKVX_ERROR_DIRECT2D);
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), VKVX_ERROR_DIRECT2D);
    // Destroying a view whose server is gone still succeeds.
    EXPECT_EQ(VP_DestroyVideoView(view), 0);

    // Views on the remaining server still work.
    VP_HANDLE again = createView(window_);
    // The lost connection must not affect new views on g_server.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(VP_DisplayFrame(again, &frame.frame), 0);
    EXPECT_EQ(VP_DestroyVideoView(again), 0);
}

TEST_F(X11ViewTest, ThirtyTwoBitWindowIsDrawnOpaque)
{
    XVisualInfo info{};
    // The test is skipped on servers without a 32-bit TrueColor visual.
    if (!XMatchVisualInfo(display_, DefaultScreen(display_), 32, TrueColor, &info)) {
        GTEST_SKIP() << "this Xvfb has no 32-bit TrueColor visual";
    }
    XSetWindowAttributes attributes{};
    // A window whose visual differs from its parent's needs its own colormap and an explicit
    // border pixel, or its creation fails. The background pixel 0 leaves every bit, alpha
    // included, cleared before the frame is drawn.
    attributes.colormap = XCreateColormap(display_, DefaultRootWindow(display_), info.visual, AllocNone);
    attributes.border_pixel = 0;
    attributes.background_pixel = 0;
    Window w = XCreateWindow(display_, DefaultRootWindow(display_), 100, 100, 8, 4, 0, 32, InputOutput, info.visual,
                             CWColormap | CWBorderPixel | CWBackPixel, &attributes);
    XMapWindow(display_, w);
    XSync(display_, False);

    VP_HANDLE view = createView(w, 8, 4);
    ASSERT_NE(view, nullptr);
    // An 8x4 frame with 16-bit components in format 3 fills the whole 8x4 window.
    TestFrame frame = sixteenBitFrame(8, 4, 3);
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), 0);
    XImage* image = XGetImage(display_, w, 0, 0, 8, 4, AllPlanes, ZPixmap);
    ASSERT_NE(image, nullptr);
    const unsigned long colours = info.red_mask | info.green_mask | info.blue_mask;
    for (int y = 0; y < 4; ++y) {
        for (int x = 0; x < 8; ++x) {
            unsigned long value = XGetPixel(image, x, y);
            Rgb expected = pattern(uint32_t(x), uint32_t(y));
            // Each channel is shifted down by the position of its mask's lowest set bit, e.g.
            // red_mask 0xFF0000 gives a shift of 16.
            Rgb got{uint8_t((value & info.red_mask) >> __builtin_ctzl(info.red_mask)),
                    uint8_t((value & info.green_mask) >> __builtin_ctzl(info.green_mask)),
                    uint8_t((value & info.blue_mask) >> __builtin_ctzl(info.blue_mask))};
            EXPECT_TRUE(got == expected) << "pixel (" << x << ", " << y << ")";
            // Every bit outside the colour masks must be set, e.g. masks covering 0xFFFFFF require
            // 0xFF000000. The background was 0, so only the view's drawing can set these bits.
            EXPECT_EQ(value & ~colours & 0xFFFFFFFFul, ~colours & 0xFFFFFFFFul) << "alpha of (" << x << ", " << y << ")";
        }
    }
    XDestroyImage(image);
    EXPECT_EQ(VP_DestroyVideoView(view), 0);
    XDestroyWindow(display_, w);
    XFreeColormap(display_, attributes.colormap);
}

TEST_F(X11ViewTest, WindowOfSixteenBitServerGivesDrawingFailure)
{
    XServer shallow;
    std::string error;
    // The second argument to start asks for a 16-bit server; the ASSERT below confirms that depth
    // before the test relies on it.
    ASSERT_TRUE(shallow.start(error, "16")) << error;
    Display* other = XOpenDisplay(shallow.name().c_str());
    ASSERT_NE(other, nullptr);
    ASSERT_EQ(DefaultDepth(other, 0), 16);
    Window w = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 32, 32, 0, 0, 0);
    XMapWindow(other, w);
    // The window must exist on the server before the library, over its own connection, finds its
    // depth unusable.
    XSync(other, False);

    setenv("DISPLAY", shallow.name().c_str(), 1);
    EXPECT_EQ(createStatus(w), VKVX_ERROR_DIRECT2D);
    setenv("DISPLAY", g_server->name().c_str(), 1);
    // The window goes away with this connection once creation has been refused.
    XCloseDisplay(other);
}

TEST_F(X11ViewTest, CleanUpDestroysRemainingViews)
{
    VP_HANDLE view = createView(window_);
    ASSERT_NE(view, nullptr);
    // VKVX_CleanUp removes every live view. After initialising again, the old handle is unknown to
    // both destroy and draw. The second initialisation is balanced by the VKVX_CleanUp in
    // TearDown.
    EXPECT_EQ(VKVX_CleanUp(), 0);
    ASSERT_EQ(VKVX_Initialize(), 1);
    EXPECT_EQ(VP_DestroyVideoView(view), VKVX_ERROR_INVALID_HANDLE);
    TestFrame frame = fourByteFrame(kViewWidth, kViewHeight, 0);
    EXPECT_EQ(VP_DisplayFrame(view, &frame.frame), VKVX_ERROR_INVALID_HANDLE);
}

}  // namespace
