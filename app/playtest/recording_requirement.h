#pragma once

#include <QObject>
#include <string>

// What the tester chose before a recording: the screen and the microphone, both exactly as the
// recorder listed them (opaque ids).
struct PlaytestRequirementResult {
  std::string screenSourceId;
  std::string micDeviceId;
};

// The microphone levels the recorder reports while a level preview runs (0..1, every 80 ms). One
// per run, built by the composition root; the session controller feeds it and the requirement
// dialog listens. Levels sent while nobody listens are lost.
class MicLevelBroadcast : public QObject {
  Q_OBJECT
 public:
  using QObject::QObject;
  void add(double value) { emit level(value); }

 signals:
  void level(double value);
};
