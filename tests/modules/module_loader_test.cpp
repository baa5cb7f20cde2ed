/*
 * Checks that each module in a table can be loaded, and that its absence is reported in words. One
 * test resolves every row's entry point through the loader. The other points the loader at an
 * empty folder, then calls the public factories and matches their error text. Both loop over the
 * same table, so a new row is covered by both.
 */
#include "platform/modules/module_loader.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <unistd.h>
#include <string>
#include <vector>

#include "platform/audio/capture_stream.h"
#include "platform/audio/endpoints.h"
#include "platform/media/video_duration.h"
#include "platform/pdf/pdf_view.h"
#include "platform/speech/speech_audio_source.h"
#include "platform/speech/speech_recognizer.h"
#include "platform/video/video_view.h"
#include "platform/web/browser_window.h"

namespace {

struct Module {
  // Forms part of the library's file name and of the error text: "web" stands for libvorla_web.so
  // and "the web module is missing".
  const char* name;
  const char* entry;
  // Asks for the module's object through its public factory; returns the error it gave.
  std::function<std::string()> failure;
};

// The checks inside these functions are EXPECT, since ASSERT needs a function that returns void
// and these return the error text.
const Module kModules[] = {
    {"web", "vorla_web_create_browser_window",
     [] {
       std::string error;
       EXPECT_EQ(platform::web::CreateBrowserWindow(&error), nullptr);
       return error;
     }},
    {"pdf", "vorla_pdf_create_view",
     [] {
       std::string error;
       EXPECT_EQ(platform::pdf::createPdfView(nullptr, &error), nullptr);
       return error;
     }},
    {"video", "vorla_video_create_view",
     [] {
       std::string error;
       EXPECT_EQ(platform::video::createVideoView(nullptr, Qt::black, &error), nullptr);
       return error;
     }},
    {"speech", "vorla_speech_load_decoder",
     [] {
       std::string error;
       platform::speech::PhraseRecognizerOptions options;
       options.phrase = "hello there";
       EXPECT_EQ(platform::speech::PhraseDecoder::load(options, error), nullptr);
       return error;
     }},
    {"media", "vorla_media_probe",
     [] {
       const auto info = platform::media::probeMedia("/nonexistent.mp4");
       EXPECT_FALSE(info.readable());
       EXPECT_EQ(platform::media::mediaProbeUnavailable(), info.unavailable);
       return info.unavailable;
     }},
    {"sound", "vorla_sound_speech_source",
     [] {
       // Without the module the sound server counts as unreachable everywhere.
       std::vector<platform::audio::EndpointRecord> sources;
       EXPECT_EQ(platform::audio::listSources(sources), platform::audio::kErrorNoServer);
       EXPECT_TRUE(sources.empty());
       EXPECT_FALSE(platform::audio::defaultSink());
       auto stream = platform::audio::createCaptureStream();
       EXPECT_EQ(stream->open(""), platform::audio::kErrorNoServer);
       // A stream whose open failed must answer with a negative size, so a reader can't take it
       // for zero waiting frames.
       EXPECT_LT(stream->nextPacketSize(), 0);
       std::string error;
       // The audio calls above give only codes, so the text the test matches comes from the speech
       // source.
       EXPECT_FALSE(platform::speech::createSpeechAudioSource()->open("", error));
       return error;
     }},
};

}  // namespace

// Every module is built beside the application library and has its entry point: a test
// program one folder below finds them where the product does.
TEST(Modules, EachIsFoundBesideTheApplication) {
  for (const Module& m : kModules) {
    std::string error;
    EXPECT_NE(platform::modules::entryPoint(m.name, m.entry, &error), nullptr) << m.name << ": " << error;
    // Uses a library just shown to load, so this failure can only concern the symbol and must name
    // it.
    EXPECT_EQ(platform::modules::entryPoint(m.name, "no_such_entry", &error), nullptr);
    EXPECT_NE(error.find("has no entry no_such_entry"), std::string::npos) << error;
  }
}

// A missing module is an error its user can report, never a crash or an empty object.
TEST(Modules, AMissingModuleGivesAClearError) {
  // The process id keeps test programs running side by side from sharing, and deleting, one
  // folder.
  const auto empty = std::filesystem::temp_directory_path() / ("vorla-no-modules-" + std::to_string(::getpid()));
  std::filesystem::create_directories(empty);
  platform::modules::setModuleFolder(empty.string());
  for (const Module& m : kModules) {
    const std::string error = m.failure();
    // Both the module and the full path looked for must appear; for "pdf" the path ends in
    // /libvorla_pdf.so.
    EXPECT_NE(error.find(std::string("the ") + m.name + " module is missing"), std::string::npos) << error;
    EXPECT_NE(error.find(empty.string() + "/libvorla_" + m.name + ".so"), std::string::npos) << error;
  }
  platform::modules::setModuleFolder("");
  std::filesystem::remove_all(empty);
}
