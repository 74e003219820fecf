/*
 * Feeds one log five bytes and checks the line returned for each, then the counters and the
 * summary built from them.
 */
#include "echo_log.h"

#include <gtest/gtest.h>

namespace tolvane::scanner {
namespace {

TEST(ScannerEcho, CountsAndShowsWhatTheWedgeSends) {
  EchoLog log;
  EXPECT_EQ(log.Record('t'), "< t");
  EXPECT_EQ(log.Record('F'), "< F");
  EXPECT_EQ(log.Record('t'), "< t");
  EXPECT_EQ(log.Record(0x00), "< \\x00");
  EXPECT_EQ(log.Record('f'), "< f");
  EXPECT_EQ(log.keepAlives(), 2u);
  // Just the capital F is feedback; the lowercase f joins the zero byte under others.
  EXPECT_EQ(log.feedbacks(), 1u);
  EXPECT_EQ(log.others(), 2u);
  EXPECT_EQ(log.Summary(3, 42),
            "= sent 3 barcodes (42 bytes); received 5 bytes: 2 keep-alive, 1 feedback, 2 other");
}

}  // namespace
}  // namespace tolvane::scanner
