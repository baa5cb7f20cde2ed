// The video module (data/libvorla_video.so): libmpv and the media libraries it links load only
// when the first video is played.

#include <mpv/client.h>
#include <mpv/render.h>

#include <QPainter>
#include <QWidget>
#include <clocale>

#include "platform/video/video_view.h"

namespace platform::video {
namespace {

// The libmpv player and its picture. libmpv renders each frame into our image with its
// software renderer (no GL context needed, so it also works on the offscreen platform); its
// callbacks arrive on its own threads and are posted to the GUI thread.
class MpvVideoView : public QWidget, public VideoView {
 public:
  MpvVideoView(QWidget* parent, const QColor& background) : QWidget(parent), background_(background) {
    // Qt then skips erasing the widget first, so paintEvent must cover every pixel itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    // libmpv reads numbers with the C locale only.
    std::setlocale(LC_NUMERIC, "C");
    mpv_ = mpv_create();
    // No status handler can be set yet during construction, so a failure here is only recorded in
    // status_ for the caller to read. The widget still paints its background.
    if (!mpv_) {
      status_.failed = true;
      return;
    }
    // A player of one given address: no user config, no scripts, no on-screen controls, and no
    // youtube-dl hook (it would run an outside program on the address).
    for (auto [name, value] : {std::pair{"config", "no"},
                               {"load-scripts", "no"},
                               {"ytdl", "no"},
                               {"osc", "no"},
                               {"input-default-bindings", "no"},
                               {"input-vo-keyboard", "no"},
                               {"terminal", "no"},
                               {"vo", "libmpv"},
                               {"hwdec", "no"},
                               {"keep-open", "yes"},
                               {"idle", "yes"},
                               {"load-unsafe-playlists", "no"},
                               {"access-references", "no"}})
      mpv_set_option_string(mpv_, name, value);
    // The options above come before this call because some of them, such as config, only take
    // effect when set before initialisation.
    if (mpv_initialize(mpv_) < 0) {
      status_.failed = true;
      return;
    }
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_create(&render_, mpv_, params) < 0) {
      // Null keeps renderFrame and the destructor away from a context that was not created.
      render_ = nullptr;
      status_.failed = true;
      return;
    }
    // libmpv forbids calling its API from inside this callback, so it only queues renderFrame. Qt
    // drops queued calls whose receiver has been destroyed.
    mpv_render_context_set_update_callback(
        render_,
        [](void* self) {
          QMetaObject::invokeMethod(
              static_cast<QObject*>(self), [self] { static_cast<MpvVideoView*>(self)->renderFrame(); },
              Qt::QueuedConnection);
        },
        this);
    mpv_set_wakeup_callback(
        mpv_,
        [](void* self) {
          QMetaObject::invokeMethod(
              static_cast<QObject*>(self), [self] { static_cast<MpvVideoView*>(self)->drainEvents(); },
              Qt::QueuedConnection);
        },
        this);
    // Each observed property also reports its initial value, which fills status_ without a
    // separate query. The format given here decides which branch of drainEvents reads the value.
    mpv_observe_property(mpv_, 0, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(mpv_, 0, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, 0, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, 0, "volume", MPV_FORMAT_DOUBLE);
    mpv_observe_property(mpv_, 0, "eof-reached", MPV_FORMAT_FLAG);
  }

  ~MpvVideoView() override {
    // The render context goes first: after that no frame callback can come.
    if (render_) mpv_render_context_free(render_);
    if (mpv_) {
      // Cleared first so that events raised during shutdown queue nothing for a widget being
      // destroyed. libmpv requires the render context to be freed before the player is terminated.
      mpv_set_wakeup_callback(mpv_, nullptr, nullptr);
      mpv_terminate_destroy(mpv_);
    }
  }

  QWidget* widget() override { return this; }
  const Status& status() const override { return status_; }
  void setStatusHandler(std::function<void()> handler) override { onStatus_ = std::move(handler); }

  void open(const QUrl& url) override {
    // A failure is final for this object: nothing sets failed back to false, so later addresses
    // are ignored.
    if (!mpv_ || status_.failed) return;
    const QByteArray address = url.toString(QUrl::FullyEncoded).toUtf8();
    const char* cmd[] = {"loadfile", address.constData(), nullptr};
    // A negative result means the command itself was refused. An address that cannot be played is
    // reported later, as an end-of-file event with an error reason.
    if (mpv_command(mpv_, cmd) < 0) fail();
  }
  void setPaused(bool paused) override {
    if (!mpv_) return;
    int flag = paused ? 1 : 0;
    // Asynchronous, so the GUI thread does not wait for the player. libmpv copies the flag, and
    // status_.paused changes only when the property event arrives.
    mpv_set_property_async(mpv_, 0, "pause", MPV_FORMAT_FLAG, &flag);
  }
  void seek(double seconds) override {
    if (!mpv_) return;
    // Always written with a decimal point whatever the locale, as libmpv expects: 12.5 becomes
    // "12.50", counted from the start of the file.
    const QByteArray to = QByteArray::number(seconds, 'f', 2);
    const char* cmd[] = {"seek", to.constData(), "absolute", nullptr};
    mpv_command_async(mpv_, 0, cmd);
  }
  void setVolume(double volume) override {
    if (!mpv_) return;
    mpv_set_property_async(mpv_, 0, "volume", MPV_FORMAT_DOUBLE, &volume);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), background_);
    if (frame_.isNull()) return;
    // The picture fitted inside, centred.
    const QSizeF size =
        (QSizeF(frame_.size()) / frame_.devicePixelRatio()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size), frame_);
  }
  // Forced because a paused player announces no new frame, and the old picture would only be
  // stretched to the new size.
  void resizeEvent(QResizeEvent*) override { renderFrame(true); }

 private:
  void fail() {
    status_.failed = true;
    if (onStatus_) onStatus_();
  }

  void renderFrame(bool force = false) {
    if (!render_) return;
    // Asked even when forced, since libmpv expects this call after each update callback.
    const bool due = mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME;
    if (!due && !force) return;
    // The image has one pixel per device pixel: a 640x360 widget at ratio 1.5 gets 960x540, with a
    // stride of 3840 bytes at four bytes per pixel.
    const QSize size = this->size() * devicePixelRatioF();
    if (size.isEmpty()) return;
    if (frame_.size() != size) frame_ = QImage(size, QImage::Format_RGBX8888);
    int dims[2] = {size.width(), size.height()};
    size_t stride = size_t(frame_.bytesPerLine());
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, dims},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("rgb0")},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, frame_.bits()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_render(render_, params) >= 0) frame_.setDevicePixelRatio(devicePixelRatioF());
    update();
  }

  void drainEvents() {
    if (!mpv_) return;
    bool changed = false;
    while (true) {
      // A zero timeout never blocks the GUI thread. One wakeup may stand for several events, so
      // the loop runs until the queue is empty. The event's data is valid only until the next call
      // here.
      mpv_event* e = mpv_wait_event(mpv_, 0);
      if (e->event_id == MPV_EVENT_NONE) break;
      changed = true;
      switch (e->event_id) {
        case MPV_EVENT_FILE_LOADED:
          status_.loaded = true;
          break;
        case MPV_EVENT_END_FILE: {
          auto* end = static_cast<mpv_event_end_file*>(e->data);
          if (end->reason == MPV_END_FILE_REASON_ERROR) {
            status_.error = mpv_error_string(end->error);
            status_.failed = true;
          } else if (end->reason == MPV_END_FILE_REASON_EOF) {
            status_.ended = true;
          }
          break;
        }
        case MPV_EVENT_PROPERTY_CHANGE: {
          auto* prop = static_cast<mpv_event_property*>(e->data);
          const std::string name = prop->name;
          // A property without a value arrives with no format and null data, so both branches
          // check the format before reading.
          if (prop->format == MPV_FORMAT_FLAG) {
            const bool v = *static_cast<int*>(prop->data) != 0;
            if (name == "pause") status_.paused = v;
            // With keep-open the file stays loaded at its end, so this property marks the end, and
            // seeking back clears it again.
            if (name == "eof-reached") status_.ended = v;
          } else if (prop->format == MPV_FORMAT_DOUBLE) {
            const double v = *static_cast<double*>(prop->data);
            if (name == "time-pos") status_.position = v;
            if (name == "duration") status_.duration = v;
            if (name == "volume") status_.volume = v;
          }
          break;
        }
        default:
          break;
      }
    }
    // One call for the whole batch, after status_ holds all of its changes.
    if (changed && onStatus_) onStatus_();
  }

  mpv_handle* mpv_ = nullptr;
  mpv_render_context* render_ = nullptr;
  QColor background_;
  QImage frame_;
  // Touched only on the GUI thread, because drainEvents is queued there, so it needs no lock.
  Status status_;
  std::function<void()> onStatus_;
};

}  // namespace
}  // namespace platform::video

// Found by its unmangled name at run time, so the name and signature must stay in step with
// createVideoView.
extern "C" __attribute__((visibility("default"))) platform::video::VideoView* vorla_video_create_view(
    QWidget* parent, const QColor& background) {
  return new platform::video::MpvVideoView(parent, background);
}
