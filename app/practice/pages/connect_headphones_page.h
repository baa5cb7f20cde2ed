#pragma once

// The page between a playtest's details and its NDA that asks for headphones. It follows the
// headset source and leads on to the NDA (or straight back when it was accepted already).

#include <QPointer>
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>

#include "app/model/get_all_playtest_for_user_response.h"
#include "app/practice/headset_event_source.h"
#include "app/practice/playtest_practice_bloc.h"
#include "app/utils/lifetime.h"

class AssetPicture;
class CustomButton;
class QLabel;

// The route passes the playtest session's state; its owner registers a conversion of that state
// to its response record (QMetaType::registerConverter), which is all this page reads.
Q_DECLARE_METATYPE(PlaytestItem)

namespace connect_headphones {

enum class Mandatory { no, yes, unknown };
Mandatory headphonesMandatory(const std::optional<PlaytestItem>& item);

struct MainButton {
  QString label;
  bool active;    // drawn in full, else dimmed
  bool proceeds;  // a tap leads on
};
MainButton mainButton(bool connected, Mandatory mandatory);

}  // namespace connect_headphones

class ConnectHeadphonesPage : public QWidget {
  Q_OBJECT
 public:
  ConnectHeadphonesPage(std::optional<PlaytestItem> item, PracticeServices services, QWidget* parent = nullptr);
  ~ConnectHeadphonesPage() override;

  bool connected() const { return connected_; }
  CustomButton* mainButton() const { return main_; }

 private:
  QCoro::Task<> follow();
  void setConnected(bool connected);
  QCoro::Task<> proceed();

  std::optional<PlaytestItem> item_;
  PracticeServices services_;
  Lifetime life_;
  bool connected_ = false;
  bool proceeding_ = false;
  AssetPicture* picture_;
  QLabel* status_;
  CustomButton* main_;
};
