#include "bundler/batches.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace bundler {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

// Runs of at most the batch size, in order, with the last one short; a pass
// with nothing to run still makes its one empty run, unless what it would
// have run was all carried.
TEST(Batches, CutTheSourcesToRunIntoRunsOfTheBatchSize) {
  EXPECT_THAT(Batches({3, 5, 8, 9, 12}, false, 2),
              ElementsAre(ElementsAre(3, 5), ElementsAre(8, 9), ElementsAre(12)));
  EXPECT_THAT(Batches({3, 5, 8, 9}, true, 2), ElementsAre(ElementsAre(3, 5), ElementsAre(8, 9)));
  EXPECT_THAT(Batches({7}, false, 100), ElementsAre(ElementsAre(7)));
  EXPECT_THAT(Batches({}, false, 100), ElementsAre(IsEmpty()));
  EXPECT_THAT(Batches({}, true, 100), IsEmpty());
}

}  // namespace
}  // namespace bundler
