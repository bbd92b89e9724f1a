// The about window: its texts and size, and one window however often it is asked for.

#include <QLabel>
#include <QPushButton>

#include "support/ui/UiFixture.h"
#include "ui/fAbout.h"

using About = MainFixture;

TEST_F(About, ShowsTheVersion) {
  TfrmAbout about;
  EXPECT_EQ(about.lbVersion->text(), QStringLiteral("Version: 1.111"));
  EXPECT_EQ(about.lbProduct->text(), QStringLiteral("TARVIO-SYNC"));
  EXPECT_EQ(about.size(), QSize(505, 638));
  EXPECT_EQ(about.windowTitle(), QStringLiteral("    Tarvio-Sync - About"));
  EXPECT_TRUE(about.btnClose->isDefault());
}

TEST_F(About, AboutTwiceIsOneWindowAndEscOrEnterCloses) {
  makeMain();
  TfrmAbout about;
  main->setAboutWindow(&about);
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    int visibleAbouts = -1;
    QTimer::singleShot(0, [&] {
      // "&About" again while it is open: brought to the front, nothing new.
      main->mniAbout->trigger();
      visibleAbouts = 0;
      for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<TfrmAbout*>(w) && w->isVisible()) ++visibleAbouts;
      QTest::keyClick(&about, key);
    });
    main->mniAbout->trigger();
    EXPECT_EQ(visibleAbouts, 1);
    EXPECT_FALSE(about.isVisible());
  }
  main->setAboutWindow(nullptr);
}
