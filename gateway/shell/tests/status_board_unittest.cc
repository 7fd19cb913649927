// StatusBoard: what the main window's timer shows of the status text and the item count.
#include "gateway/shell/status_board.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace shell::testing {
namespace {

TEST(StatusBoardTest, TheReadyTextAfterAnotherIsShownOnceAndThenLeftAlone) {
  StatusBoard board("Ready");
  EXPECT_FALSE(board.TakeChanges().text);  // the ready text of the start is not new
  board.SetText("Loading Project");
  EXPECT_EQ(board.TakeChanges().text, "Loading Project");
  EXPECT_EQ(board.TakeChanges().text, "Loading Project");  // not the ready text: every tick
  board.SetText("Ready");
  EXPECT_EQ(board.TakeChanges().text, "Ready");
  EXPECT_FALSE(board.TakeChanges().text);
  board.SetText("Ready");  // set again: shown again, once
  EXPECT_EQ(board.TakeChanges().text, "Ready");
  EXPECT_FALSE(board.TakeChanges().text);
}

TEST(StatusBoardTest, TheItemCountIsShownWhenItDiffersFromTheValueLastShown) {
  StatusBoard board("Ready");
  EXPECT_FALSE(board.TakeChanges().itemCount);
  board.AddItemCount(3);
  board.AddItemCount(2);
  EXPECT_EQ(board.TakeChanges().itemCount, 5);
  EXPECT_FALSE(board.TakeChanges().itemCount);
  board.AddItemCount(4);
  board.AddItemCount(-4);  // back to what is shown: nothing to show
  EXPECT_FALSE(board.TakeChanges().itemCount);
  board.AddItemCount(-5);
  EXPECT_EQ(board.TakeChanges().itemCount, 0);
}

TEST(StatusBoardTest, CountsFromManyThreadsAddUp) {
  StatusBoard board("Ready");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 1000; ++i) board.AddItemCount(1);
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(board.TakeChanges().itemCount, 4000);
}

}  // namespace
}  // namespace shell::testing
