#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <vector>

class QDialog;
class Navigator;
class SharedPrefsHelper;

namespace gallery {

// One picture of the gallery: `build` fills `page` (1280x800 on the page background) with the
// component in one or more states. A shot may return a dialog it opened over the page; the
// dialog is drawn over the page in the picture.
struct Shot {
  QString name;  // file name without ".png"
  std::function<QWidget*(QWidget* page)> build;
  // For content that arrives later (a document drawn on a worker): the picture is taken once
  // this holds; a shot that does not get there within 10 s fails. None: taken at once.
  std::function<bool(QWidget* page)> ready = {};
};

using Shots = std::vector<Shot>;

// A titled section of a page: a caption above `content`.
QWidget* section(const QString& caption, QWidget* content, QWidget* parent = nullptr);
// Lays `content` over the whole of `page`; returns no overlay.
QWidget* fill(QWidget* page, QWidget* content);

// The labels under `root` that cut their text: shorter than their lines need at their width,
// or narrower than a line that does not wrap. One description each.
QStringList cutTexts(const QWidget* root);

// The gallery's own empty store, bound as the process-wide one for the pages that read it.
SharedPrefsHelper& galleryPrefs();
// The navigator the pictured pages are given; nothing in a picture moves on to another page.
Navigator& galleryNavigator();

void addFormControlShots(Shots& shots);
void addDisplayComponentShots(Shots& shots);
void addDialogShots(Shots& shots);
void addConnectivityShots(Shots& shots);
void addRequestCardShots(Shots& shots);
void addPlaytestDetailsShots(Shots& shots);
void addPracticeShots(Shots& shots);
void addAccountShots(Shots& shots);
void addShellShots(Shots& shots);
void addRecordingShots(Shots& shots);
void addHomeShots(Shots& shots);
void addPlaytestShots(Shots& shots);

}  // namespace gallery
