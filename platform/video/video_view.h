#pragma once

#include <QColor>
#include <QUrl>
#include <functional>
#include <string>

class QWidget;

// A video player drawing one address into a widget, with pause, seek and volume. GUI thread
// only; its status handler runs on the GUI thread.
namespace platform::video {

class VideoView {
 public:
  struct Status {
    bool loaded = false;
    bool paused = false;
    bool ended = false;
    bool failed = false;
    double position = 0;  // seconds
    double duration = 0;  // seconds
    double volume = 100;
    std::string error;  // why playing failed, when the player says
  };

  virtual ~VideoView() = default;

  // The player's widget; its parent owns it (and with it this object).
  virtual QWidget* widget() = 0;
  virtual const Status& status() const = 0;
  // Runs whenever the status changed.
  virtual void setStatusHandler(std::function<void()> handler) = 0;
  virtual void open(const QUrl& url) = 0;
  virtual void setPaused(bool paused) = 0;
  virtual void seek(double seconds) = 0;
  virtual void setVolume(double volume) = 0;
};

// A libmpv player from the video module (loaded on first use), its widget a child of `parent`
// filled with `background` around the picture. Null with `error` set when the module cannot
// be loaded.
VideoView* createVideoView(QWidget* parent, const QColor& background, std::string* error);

}  // namespace platform::video
