// The note kind through the adapter base on the store stand-in: title, CR LF
// body and categories both ways.

#include "support/outlook/OutlookKindFixture.h"
#include "platform/mapi/MapiTags.h"

namespace {

using namespace outlooktest;

// The fixture adds nothing of its own; the test uses the `add`, `open`, `load` and `update`
// helpers of `OutlookKindTest`, each given the adapter type as a template argument.
class OutlookNote : public OutlookKindTest {};

TEST_F(OutlookNote, TitleBodyAndCategoriesRoundTrip) {
  const TJson m = {{"title", "Shopping"}, {"note", "milk\nbread"}};
  // The item is created with one category row. On the stored item the LF in the note becomes CR LF
  // in the body text, while `load` gives back the LF form.
  const std::string id = add<TSyncAdapterOutlookNote>(m, TJson::array({category("Home")}));
  ASSERT_FALSE(id.empty());
  const mapi::Message item = open(id);
  EXPECT_EQ(item.messageClass(), "IPM.StickyNote");
  EXPECT_EQ(item.getString(mapi::PR_SUBJECT), "Shopping");
  EXPECT_EQ(item.bodyText(), "milk\r\nbread");
  TJson v = load<TSyncAdapterOutlookNote>(id);
  EXPECT_EQ(v["master"], m);
  EXPECT_EQ(v["slaves"], TJson::array({{{"title", "Home"}}}));

  // The update map has no "title" key. Its category rows name "HOME" where the item already holds
  // "Home", and they add "Work".
  ASSERT_TRUE(update<TSyncAdapterOutlookNote>(id, {{"note", "x\r\ny"}},
                                              TJson::array({category("HOME", 1), category("Work", 1)})));
  v = load<TSyncAdapterOutlookNote>(id);
  // The title was left out of the update, so it reads back as an empty string. The CR LF sent in
  // the note reads back as LF, while the stored body keeps CR LF.
  EXPECT_EQ(v["master"], (TJson{{"title", ""}, {"note", "x\ny"}}));
  // The stored spelling "Home" is kept even though the update named it "HOME", so category names
  // match here without regard to case.
  EXPECT_EQ(v["slaves"], TJson::array({{{"title", "Home"}}, {{"title", "Work"}}}));
  EXPECT_EQ(open(id).bodyText(), "x\r\ny");
}

}  // namespace
