// Applying a query's result to whatever icon the tray state holds: the
// picture first, then the tooltip, with the state's lock released before
// either call.
#include "tray_update.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace vantrel::shell {
namespace {

// Records what reaches the icon, and whether the state's lock was free at
// the time (an update must not hold it across calls into the icon).
class RecordingIcon : public TrayIcon {
 public:
  explicit RecordingIcon(TrayState& state) : state_(state) {}
  void set_picture(StatusPicture picture) override {
    std::string sizes;
    for (const TrayPicture& size : picture) {
      sizes += " " + std::to_string(size.width) + "x" + std::to_string(size.height);
    }
    record("picture" + sizes);
    pictures.push_back(std::move(picture));
  }
  void set_tooltip(std::string text) override { record("tooltip " + text); }

  std::vector<std::string> calls;
  std::vector<StatusPicture> pictures;
  bool lock_was_held = false;

 private:
  void record(std::string call) {
    if (state_.lock.try_lock()) {
      state_.lock.unlock();
    } else {
      lock_was_held = true;
    }
    calls.push_back(std::move(call));
  }
  TrayState& state_;
};

AgentsResult green_result() {
  AgentsResult result;
  result.health = Health::green;
  result.report = AgentsReport{};
  result.report->agents.resize(3);
  result.report->agents[0].live_count = 2;
  return result;
}

TEST(TrayUpdate, SetsThePictureOfTheLevelThenTheTooltip) {
  TrayState state;
  auto icon = std::make_shared<RecordingIcon>(state);
  state.tray = icon;

  update_tray(state, green_result());

  EXPECT_EQ(icon->calls, (std::vector<std::string>{
                             "picture 16x16 22x22 24x24 32x32",
                             "tooltip Vantrel · Memory present & fresh (3 agents · 2 live)"}));
  ASSERT_EQ(icon->pictures.size(), 1u);
  EXPECT_EQ(icon->pictures[0].back().rgba,
            decode_status_picture(Health::green).picture->back().rgba);
  EXPECT_FALSE(icon->lock_was_held);

  // Nothing changed, and still both are set again.
  update_tray(state, green_result());
  EXPECT_EQ(icon->calls.size(), 4u);
}

TEST(TrayUpdate, APictureThatDoesNotDecodeKeepsTheOldOneButTheTooltipFollows) {
  TrayState state;
  auto icon = std::make_shared<RecordingIcon>(state);
  state.tray = icon;
  AgentsResult failed;
  failed.health = Health::red;
  failed.error = "The Vantrel CLI exited with status 2";
  const StatusPictureDecoder broken = [](Health health) {
    return DecodedStatusPicture{std::nullopt,
                                decode_png(status_picture_png(health).first(40)).error};
  };

  testing::internal::CaptureStderr();
  update_tray(state, failed, broken);
  const std::string diagnostics = testing::internal::GetCapturedStderr();

  EXPECT_EQ(icon->calls,
            (std::vector<std::string>{"tooltip Vantrel · Can't read memory (0 agents)"}));
  const std::string expected_start = "tray: failed to decode icon for Red: ";
  EXPECT_EQ(diagnostics.substr(0, expected_start.size()), expected_start) << diagnostics;
  EXPECT_GT(diagnostics.size(), expected_start.size() + 1) << "names the decoder's error";
  EXPECT_EQ(diagnostics.back(), '\n');
  EXPECT_EQ(std::count(diagnostics.begin(), diagnostics.end(), '\n'), 1);
}

TEST(TrayUpdate, WithoutAnIconNothingIsDecoded) {
  TrayState state;
  int decodes = 0;
  update_tray(state, green_result(), [&decodes](Health health) {
    ++decodes;
    return decode_status_picture(health);
  });
  EXPECT_EQ(decodes, 0);
}

}  // namespace
}  // namespace vantrel::shell
