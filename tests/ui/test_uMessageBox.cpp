// The Qt message box: its buttons, default, results, Escape and the close box.

#include <QPushButton>

#include "support/ui/UiFixture.h"
#include "ui/uMessageBox.h"

TEST(MessageBox, ButtonSetsResultsAndDefault) {
  struct Case {
    TMsgDlgButtons buttons;
    TMsgDlgBtn def;
  };
  const Case cases[] = {{{mbOK}, mbOK},
                        {{mbYes, mbNo}, mbNo},
                        {{mbYes, mbNo, mbCancel}, mbYes},
                        {{mbAbort, mbRetry, mbIgnore}, mbRetry},
                        {{mbOK, mbCancel}, mbCancel}};
  for (const Case& c : cases) {
    for (TMsgDlgBtn pressed : c.buttons) {
      TMessageDialogRequest request;
      request.caption = "    Caption";
      request.text = "first\r\nsecond";
      request.buttons = c.buttons;
      request.defaultButton = c.def;
      TMessageBox box(request);
      EXPECT_EQ(box.windowTitle(), QStringLiteral("    Caption"));
      EXPECT_EQ(box.text(), QStringLiteral("first\nsecond"));
      EXPECT_EQ(box.font().pointSize(), 14);
      for (TMsgDlgBtn b : {mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore}) {
        ASSERT_EQ(box.button(b) != nullptr, c.buttons.count(b) == 1) << b;
        if (box.button(b)) {
          EXPECT_EQ(box.button(b)->isDefault(), b == c.def) << b;
        }
      }
      box.show();
      box.button(pressed)->click();
      EXPECT_EQ(box.modalResult(), modalResultOf(pressed));
      EXPECT_FALSE(box.isVisible());
    }
  }
}

TEST(MessageBox, EscapeAndCloseBoxGiveCancel) {
  TMessageDialogRequest request;
  request.buttons = {mbYes, mbNo};
  request.defaultButton = mbYes;
  {
    TMessageBox box(request);
    box.show();
    QTest::keyClick(&box, Qt::Key_Escape);
    EXPECT_EQ(box.modalResult(), mrCancel);
    EXPECT_FALSE(box.isVisible());
  }
  {
    TMessageBox box(request);
    box.show();
    box.close();
    EXPECT_EQ(box.modalResult(), mrCancel);
  }
  {
    TMessageBox box(request);
    box.show();
    QTest::keyClick(&box, Qt::Key_Return);
    EXPECT_EQ(box.modalResult(), mrYes);
  }
}
