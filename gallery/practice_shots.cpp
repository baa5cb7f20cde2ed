/*
 * Registers pictures of the practice wizard and of its headphones page and dialog, each as a name
 * and a function that fills a page when it is called. All but one go through a helper that builds
 * a wizard over fresh fakes and then drives it by adding events to its bloc, moving the fake clock
 * and feeding fake speech. The order of these matters, as each builds on the state the earlier
 * ones left. The dialog entries return the dialog they place; the others return null.
 */
#include <QVBoxLayout>
#include <list>

#include "app/practice/pages/connect_headphones_page.h"
#include "app/practice/pages/playtest_practice_page.h"
#include "app/practice/widgets/connect_headphones_dialog.h"
#include "gallery/gallery.h"
#include "tests/app_practice/support/practice_fakes.h"

namespace gallery {

namespace {

using testing_support::PracticeFakes;

// The wizard over fake services that live as long as the gallery runs.
PlaytestPracticePage* wizard(QWidget* page, HeadsetState headset,
                             const std::function<void(PracticeFakes&, PlaytestPracticeBloc&)>& setUp) {
  // A list never moves its elements, so f, and whatever f.services() refers to inside it, stays
  // valid while later calls append; a vector would relocate earlier fakes as it grew.
  static std::list<PracticeFakes> fakes;
  auto& f = fakes.emplace_back();
  // Set before the page is built, so a state read during construction is already the wanted one.
  f.headset.current = headset;
  auto* wizardPage = new PlaytestPracticePage(false, f.services(), page);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(wizardPage);
  setUp(f, wizardPage->bloc());
  return wizardPage;
}

// Counts moves from the first step, not the step's own number: 1 leads to step 2 and 2 to step 3,
// while 0 adds nothing.
void toStep(PlaytestPracticeBloc& bloc, int step) {
  for (int i = 0; i < step; ++i) bloc.add(NextStepPressed{});
}

// The wizard behind the dialog starts as connected for both states; the headset value arrives only
// afterwards, as an event added once the dialog exists.
QWidget* dialogOver(QWidget* page, HeadsetState headset) {
  auto* w = wizard(page, HeadsetState::connected, [](auto&, auto&) {});
  auto* dialog = new ConnectHeadphonesDialog(w->bloc(), *new testing_support::RecordingAnalytics, {}, page);
  w->bloc().add(HeadphonesConnectedStatus{headset});
  // Must come before the move, which centres by halving the space left over: a 400 wide dialog on
  // a 1000 wide page goes to x = 300.
  dialog->adjustSize();
  dialog->move((page->width() - dialog->width()) / 2, (page->height() - dialog->height()) / 2);
  return dialog;
}

}  // namespace

void addPracticeShots(Shots& shots) {
  using namespace std::chrono_literals;
  shots.push_back({"practice_step1_checklist", [](QWidget* page) -> QWidget* {
                     wizard(page, HeadsetState::connected,
                            [](auto&, auto& bloc) { bloc.add(ToggleHeadphonesConnected{true}); });
                     return nullptr;
                   }});
  shots.push_back({"practice_step1_ready", [](QWidget* page) -> QWidget* {
                     wizard(page, HeadsetState::connected, [](auto&, auto& bloc) {
                       bloc.add(ToggleHeadphonesConnected{true});
                       bloc.add(ToggleQuietSpaceFound{true});
                     });
                     return nullptr;
                   }});
  shots.push_back({"practice_step2_ready", [](QWidget* page) -> QWidget* {
                     wizard(page, HeadsetState::connected, [](auto&, auto& bloc) { toStep(bloc, 1); });
                     return nullptr;
                   }});
  shots.push_back({"practice_step2_recording", [](QWidget* page) -> QWidget* {
                     wizard(page, HeadsetState::connected, [](PracticeFakes& f, auto& bloc) {
                       toStep(bloc, 1);
                       bloc.add(StartListening{});
                       f.clock.advance(3s);
                       f.speech.say("this helps test microphone", 0.0);
                     });
                     return nullptr;
                   }});
  shots.push_back({"practice_step2_passed", [](QWidget* page) -> QWidget* {
                     wizard(page, HeadsetState::connected, [](PracticeFakes& f, auto& bloc) {
                       toStep(bloc, 1);
                       bloc.add(StartListening{});
                       f.clock.advance(3s);
                       f.speech.say("this helps test microphone clarity and audio quality", 0.95);
                       f.clock.advance(3s);
                     });
                     return nullptr;
                   }});
  shots.push_back({"practice_step2_failed", [](QWidget* page) -> QWidget* {
                     wizard(page, HeadsetState::connected, [](PracticeFakes& f, auto& bloc) {
                       toStep(bloc, 1);
                       bloc.add(StartListening{});
                       // No speech arrives in these six seconds, the same total as the 3 + 3 of
                       // the passed picture, so the missing words are what sets the two apart.
                       f.clock.advance(6s);
                     });
                     return nullptr;
                   }});
  shots.push_back({"practice_step3_examples", [](QWidget* page) -> QWidget* {
                     wizard(page, HeadsetState::connected, [](auto&, auto& bloc) { toStep(bloc, 2); });
                     return nullptr;
                   }});
  shots.push_back({"connect_headphones_page", [](QWidget* page) -> QWidget* {
                     // Nothing in the picture is pressed: no store and no navigator.
                     static PracticeFakes fakes;
                     PlaytestItem item;
                     // emplace() creates the value and returns a reference to it, so its fields
                     // can be set in place.
                     item.response.emplace().id = 314;
                     auto& request = item.request.emplace();
                     request.id = 27;
                     request.projectName = "Skyward Drift — early access playtest";
                     request.game.emplace().name = "Skyward Drift";
                     request.isHeadphonesMandatory = true;
                     auto* layout = new QVBoxLayout(page);
                     layout->setContentsMargins(0, 0, 0, 0);
                     layout->addWidget(new ConnectHeadphonesPage(item, fakes.services(), page));
                     return nullptr;
                   }});
  shots.push_back(
      {"connect_headphones_dialog", [](QWidget* page) { return dialogOver(page, HeadsetState::disconnected); }});
  shots.push_back(
      {"connect_headphones_dialog_connected", [](QWidget* page) { return dialogOver(page, HeadsetState::connected); }});
}

}  // namespace gallery
