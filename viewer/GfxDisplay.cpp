/*
 * Draws captured 32-bit frames into a child widget of the preview window through one of two back
 * ends: an OpenGL widget that uploads each new picture into one texture and blits it scaled to the
 * view, or a plain widget that paints a QImage with the painter. createRenderer picks the back
 * ends from the process-wide choice, the environment variable and a probe of the platform's OpenGL
 * renderer, then tries OpenGL before raster. On the worker thread, Render copies the frame into
 * PreviewSurface's back image and swaps it with the front under a mutex; the widget's paint reads
 * the front through withFront on the main thread. Widgets are created and deleted only through the
 * MainThreadCall, and a repaint is queued only when none is pending, so a burst of frames ends in
 * one paint.
 */
#include "GfxDisplay.h"

#include <QGuiApplication>
#include <QLayout>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QOpenGLTextureBlitter>
#include <QOpenGLWidget>
#include <QPainter>
#include <algorithm>
#include <cstring>

#ifndef GL_BGRA
// Lets both the texture allocation and the per-frame upload name the BGRA layout even where the
// OpenGL headers do not define it.
#define GL_BGRA 0x80E1
#endif

namespace kvx {
namespace {

// Read by createRenderer and written by setRendererChoice, which may run on different threads,
// hence atomic; kRendererAny (both bits) makes createRenderer consult the environment and the
// probe.
std::atomic<int> g_choice{kRendererAny};

// Pixels of a frame as the renderers read them: 4 bytes each.  A frame with a
// smaller element (audio, a zeroed record) is not drawable.
bool drawable(const VKVX_FRAME& f)
{
    // A BytesPerElement of 0 passes, as does any value of 4 or more; 1, 2 or 3 makes the frame
    // undrawable, so a 2-byte element is refused before any copy.
    return f.Buffer && f.Width > 0 && f.Height > 0 && (f.BytesPerElement == 0 || f.BytesPerElement >= 4);
}

// The back ends KVX_VIEWER_RENDERER names, or 0 when it names none.
int forcedRendererChoice(const QByteArray& forced)
{
    // Trimmed and lower-cased, so " OpenGL " counts as "opengl"; any other text, empty included,
    // gives 0 and leaves the choice to the renderer probe.
    const QByteArray value = forced.trimmed().toLower();
    if (value == "raster") {
        return kRendererRaster;
    }
    if (value == "opengl") {
        return kRendererAny;  // the raster one still stands in when OpenGL cannot be made
    }
    return 0;
}

// What the platform's OpenGL offers, found with a context made current on an
// offscreen surface (main thread).
struct GlProbe {
    int32_t code = 0;  // 0, or the GFX_GL code of the failure
    QString renderer;  // GL_RENDERER
    GLint maxTextureSize = 0;
};

// Each failure returns at once with its code and an empty renderer name, which isSoftwareOpenGL
// treats as no OpenGL; the context and surface are destroyed on return, so nothing stays current
// afterwards.
GlProbe probeOpenGL()
{
    GlProbe result;
    if (!QGuiApplication::instance()) {
        result.code = -9991;
        return result;
    }
    QOpenGLContext context;
    if (!context.create()) {
        result.code = -9993;
        return result;
    }
    QOffscreenSurface surface;
    // The surface takes the context's format so that makeCurrent can pair the two.
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        result.code = -9994;
        return result;
    }
    QOpenGLFunctions* gl = context.functions();
    // Read while the context is current; GFX_GL refuses frames wider or taller than this value.
    gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &result.maxTextureSize);
    const auto* name = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER));
    // glGetString may return null, which becomes an empty name.
    result.renderer = QString::fromLatin1(name ? name : "");
    context.doneCurrent();
    return result;
}

// Builds the widget on the main thread and places it over the whole window.
void placeChild(QWidget* child, QWidget* window)
{
    child->setObjectName("PreviewView");
    // With a layout the child follows the window's later resizes; without one it only takes the
    // window's current rectangle.
    if (QLayout* l = window->layout()) {
        l->addWidget(child);
    } else {
        child->setGeometry(window->rect());
    }
    child->show();
}

class RasterView : public QWidget {
public:
    RasterView(std::shared_ptr<PreviewSurface> s, QWidget* parent) : QWidget(parent), surface_(std::move(s))
    {
        // The paint covers the whole rectangle with the image, so Qt need not clear the background
        // first.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // drawImage into rect() scales the fixed-size picture to the widget; the fresh flag is
        // ignored because every paint draws the whole image.
        surface_->withFront([&](const QImage& img, bool) {
            p.setRenderHint(QPainter::SmoothPixmapTransform, true);
            p.drawImage(rect(), img);
        });
    }

private:
    std::shared_ptr<PreviewSurface> surface_;
};

class GLView : public QOpenGLWidget, protected QOpenGLFunctions {
public:
    GLView(std::shared_ptr<PreviewSurface> s, int w, int h, QWidget* parent)
        : QOpenGLWidget(parent), surface_(std::move(s)), w_(w), h_(h)
    {
    }
    // The texture and blitter belong to the widget's GL context, so they are freed with it made
    // current; without a context initializeGL never ran and nothing was created.
    ~GLView() override
    {
        if (context()) {
            makeCurrent();
            if (texture_) {
                glDeleteTextures(1, &texture_);
            }
            blitter_.destroy();
            doneCurrent();
        }
    }

protected:
    void initializeGL() override
    {
        initializeOpenGLFunctions();
        blitter_.create();
        glGenTextures(1, &texture_);
        glBindTexture(GL_TEXTURE_2D, texture_);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
        // Storage for the full frame size is allocated once with no data; paintGL only replaces
        // its contents with glTexSubImage2D, which fits because PreviewSurface never changes size.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, w_, h_, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
        glBindTexture(GL_TEXTURE_2D, 0);
    }
    void paintGL() override
    {
        glClearColor(0, 0, 0, 1);
        glClear(GL_COLOR_BUFFER_BIT);
        // Leaves a black view when the texture or blitter could not be created.
        if (!texture_ || !blitter_.isCreated()) {
            return;
        }
        // The texture is uploaded only when a new frame arrived since the last paint; a repaint
        // for a resize or expose blits the texture already held.
        surface_->withFront([&](const QImage& img, bool fresh) {
            if (fresh) {
                glBindTexture(GL_TEXTURE_2D, texture_);
                // A Format_RGB32 row is made of 4-byte pixels, so 4-byte alignment matches, and
                // BGRA matches the frame's byte order of blue, green, red.
                glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
                glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, img.width(), img.height(), GL_BGRA, GL_UNSIGNED_BYTE,
                                img.constBits());
                glBindTexture(GL_TEXTURE_2D, 0);
            }
        });
        // The viewport is in device pixels: a 640 x 480 widget at a ratio of 2 draws into 1280 x
        // 960.
        const QRect viewport(0, 0, static_cast<int>(width() * devicePixelRatioF()),
                             static_cast<int>(height() * devicePixelRatioF()));
        glViewport(0, 0, viewport.width(), viewport.height());
        blitter_.bind();
        // Mapping the viewport onto itself fills it, which scales the picture to the widget;
        // OriginTopLeft keeps the first image row at the top.
        blitter_.blit(texture_, QOpenGLTextureBlitter::targetTransform(QRectF(viewport), viewport),
                      QOpenGLTextureBlitter::OriginTopLeft);
        blitter_.release();
    }

private:
    std::shared_ptr<PreviewSurface> surface_;
    int w_;
    int h_;
    GLuint texture_ = 0;
    QOpenGLTextureBlitter blitter_;
};

}  // namespace

void setRendererChoice(int choice) { g_choice = choice; }
int rendererChoice() { return g_choice; }

bool isSoftwareOpenGL(const QString& glRenderer)
{
    // Lower-cased before matching, so "LLVMpipe" also counts; an empty or whitespace-only name
    // means no OpenGL.
    const QString name = glRenderer.toLower();
    if (name.trimmed().isEmpty()) {
        return true;  // no OpenGL: nothing to accelerate
    }
    for (const char* software : {"llvmpipe", "softpipe", "swrast", "software rasterizer"}) {
        if (name.contains(QLatin1String(software))) {
            return true;
        }
    }
    return false;
}

int automaticRendererChoice(const QByteArray& forced, const QString& glRenderer)
{
    // Example: an empty forced value and a renderer naming llvmpipe give kRendererRaster, while
    // "raster" wins over any renderer name.
    const int choice = forcedRendererChoice(forced);
    if (choice != 0) {
        return choice;
    }
    return isSoftwareOpenGL(glRenderer) ? kRendererRaster : kRendererAny;
}

QString openGLRendererName() { return probeOpenGL().renderer; }

PreviewSurface::PreviewSurface(int width, int height)
    : front_(width, height, QImage::Format_RGB32), back_(width, height, QImage::Format_RGB32)
{
    // A failed allocation leaves the images null, which valid() reports and both constructors turn
    // into an error; the back image is not filled because upload writes or blackens every pixel.
    if (valid()) {
        front_.fill(Qt::black);
    }
}

bool PreviewSurface::upload(const VKVX_FRAME& frame)
{
    // The picture is never resized: a frame of another size is clipped to it
    // (or leaves the rest of it black).
    const int w = back_.width();
    const int h = back_.height();
    // cw and ch are the overlap of frame and surface: a 1920 x 1080 frame on a 1280 x 720 surface
    // copies its top-left 1280 x 720, while a 640 x 480 frame fills only that corner and the rest
    // is black.
    const int cw = std::min<int64_t>(w, frame.Width);
    const int ch = std::min<int64_t>(h, frame.Height);
    // Source rows are frame.Width pixels of 4 bytes each, even when only cw of them are copied.
    const size_t srcPitch = static_cast<size_t>(frame.Width) * 4;
    const auto* src = static_cast<const uint8_t*>(frame.Buffer);
    // The copy runs without the lock, since withFront reads only the front image.
    if (cw < w || ch < h) {
        back_.fill(Qt::black);
    }
    for (int y = 0; y < ch; ++y) {
        const auto* s = reinterpret_cast<const uint32_t*>(src + static_cast<size_t>(y) * srcPitch);
        auto* d = reinterpret_cast<uint32_t*>(back_.scanLine(y));
        // The fourth byte carries no colour: the picture is opaque.
        for (int x = 0; x < cw; ++x) {
            d[x] = s[x] | 0xFF000000u;
        }
    }
    std::lock_guard<std::mutex> lock(mutex_);
    std::swap(front_, back_);
    fresh_ = true;
    // A repaint already queued but not yet run will show this newer picture, so the caller is told
    // not to queue another; this is how a burst of frames ends in one paint.
    if (repaintAsked_) {
        return false;
    }
    repaintAsked_ = true;
    return true;
}

void PreviewSurface::withFront(const std::function<void(const QImage&, bool)>& fn)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // fresh_ is read and cleared under the lock that upload swaps under, so an upload arriving
    // while fn runs waits and counts for the next paint.
    const bool fresh = fresh_;
    fn(front_, fresh);
    if (fresh) {
        // Only paints that showed a new frame count, so framesDrawn counts frames seen rather than
        // repaints.
        ++drawn_;
    }
    fresh_ = false;
    // Clearing repaintAsked_ lets the next upload queue an update again.
    repaintAsked_ = false;
}

GFX_Display::~GFX_Display() = default;

int32_t GFX_Display::renderInto(const VKVX_FRAME* frame)
{
    // Frames the renderers cannot read are refused before anything is copied.
    if (!frame || !drawable(*frame)) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    if (surface_->upload(*frame)) {
        QWidget* w = widget_.data();
        if (w) {
            // Dropped with the widget when it is gone before the call runs.
            QMetaObject::invokeMethod(w, [w] { w->update(); }, Qt::QueuedConnection);
        }
    }
    return 0;
}

void GFX_Display::destroyWidget()
{
    // widget_ is cleared first, so later Render calls see no widget; the copy keeps the pointer
    // until the main thread deletes the widget it owns.
    QPointer<QWidget> w = widget_;
    widget_.clear();
    if (w) {
        onMain_([w] { delete w.data(); });
    }
}

GFX_GL::GFX_GL(int width, int height, QWidget* window, MainThreadCall onMain) : GFX_Display(std::move(onMain))
{
    int32_t code = 0;
    // The lambda captures code by reference and code is read after onMain_ returns, which relies
    // on the call running the function and waiting for it.
    onMain_([&] {
        if (!window) {
            code = -9994;
            return;
        }
        // Probe the platform first: a GL widget in a window whose platform
        // has no OpenGL would take the whole window's painting down with it.
        const GlProbe probe = probeOpenGL();
        if (probe.code != 0) {
            code = probe.code;
            return;
        }
        // A frame wider or taller than the largest texture fails before any surface or widget
        // exists; 4096 x 2160 passes a limit of 4096.
        if (probe.maxTextureSize < width || probe.maxTextureSize < height) {
            code = -9995;
            return;
        }
        surface_ = std::make_shared<PreviewSurface>(width, height);
        if (!surface_->valid()) {
            code = -9995;
            return;
        }
        auto* view = new GLView(surface_, width, height, window);
        widget_ = view;
        placeChild(view, window);
    });
    // The exception tells createRenderer to try the next back end.
    if (code != 0) {
        throw EGFX_Error(code);
    }
}

GFX_GL::~GFX_GL() { destroyWidget(); }

int32_t GFX_GL::Render(const VKVX_FRAME* frame)
{
    if (!frame) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    // -999 when the constructor made no view or surface.
    if (!widget_ || !surface_) {
        return -999;
    }
    return renderInto(frame);
}

GFX_Raster::GFX_Raster(int width, int height, QWidget* window, MainThreadCall onMain)
    : GFX_Display(std::move(onMain))
{
    int32_t code = 0;
    onMain_([&] {
        if (!window) {
            code = -900;
            return;
        }
        surface_ = std::make_shared<PreviewSurface>(width, height);
        if (!surface_->valid()) {
            code = -906;
            return;
        }
        auto* view = new RasterView(surface_, window);
        widget_ = view;
        placeChild(view, window);
    });
    if (code != 0) {
        throw EGFX_Error(code);
    }
}

GFX_Raster::~GFX_Raster() { destroyWidget(); }

int32_t GFX_Raster::Render(const VKVX_FRAME* frame)
{
    if (!frame) {
        return VKVX_ERROR_INVALID_PARAMETER;
    }
    return renderInto(frame);
}

std::unique_ptr<GFX_Display> createRenderer(int width, int height, QWidget* window, const MainThreadCall& onMain,
                                            int32_t* status)
{
    // An explicit single choice, kRendererGL or kRendererRaster, skips the environment and the
    // probe.
    int choice = g_choice;
    if (choice == kRendererAny) {
        const QByteArray forced = qgetenv(kRendererVariable);
        choice = forcedRendererChoice(forced);
        if (choice == 0) {
            QString glRenderer;
            // The probe runs on the main thread through onMain because it creates a GL context and
            // an offscreen surface there.
            onMain([&] { glRenderer = openGLRendererName(); });
            // forced is known to name nothing here, so this only maps the renderer name.
            choice = automaticRendererChoice(forced, glRenderer);
        }
    }
    // -900 is left when the choice has neither bit set, so nothing is tried.
    int32_t code = -900;
    // Sizes of zero or less give -906 before any widget is made.
    if (width <= 0 || height <= 0) {
        code = -906;
    } else {
        if (choice & kRendererGL) {
            try {
                return std::make_unique<GFX_GL>(width, height, window, onMain);
            } catch (const EGFX_Error& e) {
                // The bits are tried in order, so with kRendererAny a failing OpenGL falls through
                // to raster, and *status only keeps the code of the last back end that failed.
                code = e.code();  // fall back without a message
            }
        }
        if (choice & kRendererRaster) {
            try {
                return std::make_unique<GFX_Raster>(width, height, window, onMain);
            } catch (const EGFX_Error& e) {
                code = e.code();
            }
        }
    }
    if (status) {
        *status = code;
    }
    return nullptr;
}

}  // namespace kvx
