// tarvio-ui-shots writes one PNG per window, at the windows' sizes.

#include <gtest/gtest.h>

#include <QImage>
#include <QString>
#include <filesystem>

#include "support/TestSupport.h"
#include "support/ChildRun.h"

TEST(UiShots, WritesEveryWindow) {
  testsupport::IsolatedEnv env;
  // No USB scan of the machine: an empty device tree.
  testsupport::writeFile(env.dir().path() / "devices.json", R"({"pending_installs":false,"nodes":[]})");
  testsupport::ScopedEnv tree("TARVIO_DEVICE_TREE", (env.dir().path() / "devices.json").string());
  const auto out = env.dir().path() / "shots";
  const auto run = testsupport::runChild({(testsupport::binDir() / "tarvio-ui-shots").string(), "--out", out.string()}, 60000);
  ASSERT_EQ(run.exitCode, 0) << run.out;

  struct Shot {
    const char* file;
    int width, height;  // 0: any
  };
  for (const Shot& s : {Shot{"main.png", 954, 660}, Shot{"about.png", 505, 638}, Shot{"message-box.png", 0, 0},
                        Shot{"tray-icons.png", 0, 0}, Shot{"pref-general.png", 914, 571},
                        Shot{"pref-contacts.png", 914, 571}, Shot{"pref-calendar.png", 914, 571},
                        Shot{"pref-tasks.png", 914, 571}, Shot{"pref-notes.png", 914, 571},
                        Shot{"sync-load.png", 954, 511},
                        Shot{"sync-compare.png", 954, 511}, Shot{"sync-review.png", 954, 511},
                        Shot{"sync-commit.png", 954, 511}, Shot{"sync-done.png", 954, 511},
                        Shot{"sync-done-notsaved.png", 954, 511},
                        Shot{"sync-done-empty.png", 954, 511}, Shot{"sync-error.png", 954, 511},
                        Shot{"sync-interrupt.png", 954, 511}, Shot{"sync-cancelled.png", 954, 511},
                        Shot{"home.png", 825, 466}, Shot{"home-unknown.png", 825, 466},
                        Shot{"conn-progress-0.png", 954, 512}, Shot{"conn-progress-10.png", 954, 512},
                        Shot{"conn-14.png", 954, 512}, Shot{"conn-15-general.png", 954, 512},
                        Shot{"conn-15-vendor.png", 954, 512}, Shot{"conn-26.png", 954, 512}}) {
    QImage image;
    ASSERT_TRUE(image.load(QString::fromStdString((out / s.file).string()), "PNG")) << s.file;
    if (s.width) {
      EXPECT_EQ(image.width(), s.width) << s.file;
      EXPECT_EQ(image.height(), s.height) << s.file;
    }
  }
}

TEST(UiShots, NeedsAnOutputFolder) {
  const auto run = testsupport::runChild({(testsupport::binDir() / "tarvio-ui-shots").string()});
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_NE(run.out.find("usage: tarvio-ui-shots --out DIR"), std::string::npos);
}
