#include "audio/card_pacer.h"

#include "audio/clock.h"
#include "common/sample.h"

namespace zc {

int64_t CardPacer::missingBlocks(std::chrono::nanoseconds now, int64_t rendered) {
  if (!started_) {
    started_ = true;
    origin_ = now;
    lead_ = rendered;
    return 0;
  }
  // On time, the card has taken what the wall clock calls for and we are its
  // first fill ahead of that; a card that underran is behind by what it
  // played as silence. Within the cushion (plus a block for the card taking
  // its share in chunks) that is the card's rhythm.
  const int64_t target = framesDue(now - origin_) + lead_;
  const int64_t lag = target - (rendered + givenUp_);
  if (lag <= cushion_ + kBlockFrames) return 0;
  if (lag - cushion_ > kMaxCatchUpFrames) {
    givenUp_ += lag / kBlockFrames * kBlockFrames;
    return 0;
  }
  return lag / kBlockFrames;
}

}  // namespace zc
