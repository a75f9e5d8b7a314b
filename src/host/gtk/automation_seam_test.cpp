/*
 * Drives AutomationSeam from both sides: `serve` queues answers as a page call would, and the
 * `*_asked` methods take them as the dialogs would. The tests cover order, separate queues, the
 * log and refused calls.
 */
#include "host/gtk/automation_seam.hpp"

#include <gtest/gtest.h>

namespace corvel::desktop {
namespace {

Confirm ask(const char* title) { return Confirm{title, "m", "Delete", "Cancel"}; }

TEST(AutomationSeam, QueuedConfirmAnswersAreTakenInOrderAndEveryQuestionIsRecorded) {
  AutomationSeam seam;
  EXPECT_EQ(seam.confirm_asked(ask("Before")), std::nullopt);  // nothing queued: the user answers
  // Answers are queued after "Before" was asked, so they apply to later questions and not to that
  // one.
  ASSERT_TRUE(seam.serve("automation_answer_confirms", Json::parse(R"({"answers":[true,false]})")));
  EXPECT_EQ(seam.confirm_asked(ask("Quit Corvel?")), std::optional(true));
  EXPECT_EQ(seam.confirm_asked(ask("Delete project")), std::optional(false));
  EXPECT_EQ(seam.confirm_asked(ask("After")), std::nullopt);

  auto log = seam.serve("automation_confirms", Json::object());
  ASSERT_TRUE(log) << log.error();
  const Json records = Json::parse(*log);
  ASSERT_EQ(records.size(), 4u);
  // Record 0 is "Before", so index 1 is the first question with a queued answer. The keys come out
  // in alphabetical order because the log was parsed again into Json, which does not keep the
  // order of insertion.
  EXPECT_EQ(records[1].dump(), R"({"cancelLabel":"Cancel","message":"m","okLabel":"Delete","title":"Quit Corvel?"})");
  EXPECT_EQ(records[3]["title"], "After");
}

TEST(AutomationSeam, FolderAndSaveAnswersMayCancelAndKeepTheirOwnQueues) {
  AutomationSeam seam;
  ASSERT_TRUE(seam.serve("automation_answer_folders", Json::parse(R"({"answers":["/srv/shop",null]})")));
  ASSERT_TRUE(seam.serve("automation_answer_saves", Json::parse(R"({"answers":[null,"/tmp/web.log"]})")));
  using Answer = std::optional<std::optional<std::string>>;
  EXPECT_EQ(seam.folder_asked(), Answer(std::optional<std::string>("/srv/shop")));
  // The expected value holds an empty optional. It differs from the plain nullopt below, which
  // means that the queue has run out.
  EXPECT_EQ(seam.save_asked(), Answer(std::optional<std::string>()));  // a cancel
  EXPECT_EQ(seam.folder_asked(), Answer(std::optional<std::string>()));  // a cancel
  EXPECT_EQ(seam.folder_asked(), std::nullopt);
  EXPECT_EQ(seam.save_asked(), Answer(std::optional<std::string>("/tmp/web.log")));
  EXPECT_EQ(seam.save_asked(), std::nullopt);
}

TEST(AutomationSeam, MalformedCallsQueueNothing) {
  AutomationSeam seam;
  // In the last case a valid `true` stands before the bad "yes". Had it been queued, the
  // `confirm_asked` check below would return true instead of nullopt.
  for (const char* args : {R"({})", R"({"answers":true})", R"({"answers":[true,"yes"]})"}) {
    EXPECT_FALSE(seam.serve("automation_answer_confirms", Json::parse(args))) << args;
  }
  EXPECT_FALSE(seam.serve("automation_answer_folders", Json::parse(R"({"answers":[1]})")));
  // Here too a valid path comes first, and `save_asked` must still find nothing.
  EXPECT_FALSE(seam.serve("automation_answer_saves", Json::parse(R"({"answers":["/tmp/a",false]})")));
  EXPECT_EQ(seam.save_asked(), std::nullopt);
  EXPECT_EQ(seam.confirm_asked(ask("t")), std::nullopt);
  EXPECT_EQ(seam.folder_asked(), std::nullopt);
  auto unknown = seam.serve("automation_click", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "host service automation_click is not available here");
}

}  // namespace
}  // namespace corvel::desktop
