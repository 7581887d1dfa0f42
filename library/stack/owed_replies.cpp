/*
 * Keeps the queue of sent requests and a running count of its given-up entries, so that whether a
 * node is in step is known without a walk. Add, Take, GiveUp and Resume change queue and count
 * together. The two step request pickers only read the queue, and a held-back failure sits beside
 * it in a single slot.
 */
#include "owed_replies.h"

#include <algorithm>

namespace zelk::stack {

void OwedReplies::Add(uint32_t replyCode, bool awaited) {
    owed_.push_back(Owed{replyCode, !awaited});
    givenUp_ += awaited ? 0 : 1;
}

OwedReplies::Taker OwedReplies::Take(uint32_t replyCode) {
    const auto answered = std::find_if(owed_.begin(), owed_.end(),
                                       [&](const Owed& o) { return o.replyCode == replyCode; });
    if (answered == owed_.end()) {
        return Taker::None;
    }
    // Copied out first, since the erase below invalidates the iterator.
    const bool givenUp = answered->givenUp;
    // Entries about to be erased leave the count too, the answered one included: with A and B
    // given up and C awaited, taking C's reply subtracts 2 and empties the queue.
    givenUp_ -= static_cast<size_t>(
        std::count_if(owed_.begin(), answered + 1, [](const Owed& o) { return o.givenUp; }));
    owed_.erase(owed_.begin(), answered + 1);
    return givenUp ? Taker::Dropped : Taker::Caller;
}

void OwedReplies::GiveUp(uint32_t replyCode) {
    const auto awaited = std::find_if(owed_.begin(), owed_.end(), [&](const Owed& o) {
        return o.replyCode == replyCode && !o.givenUp;
    });
    if (awaited != owed_.end()) {
        awaited->givenUp = true;
        ++givenUp_;
    }
}

void OwedReplies::Resume(uint32_t replyCode) {
    Owed* newestGivenUp = nullptr;
    for (Owed& o : owed_) {
        if (o.replyCode != replyCode) {
            continue;
        }
        if (!o.givenUp) {
            return;
        }
        // Overwritten on each match, so the walk ends with the newest one.
        newestGivenUp = &o;
    }
    if (newestGivenUp != nullptr) {
        newestGivenUp->givenUp = false;
        --givenUp_;
    }
}

uint32_t OwedReplies::StepRequestFor(uint32_t requestCode) const {
    for (const uint32_t code : kStepRequestCodes) {
        const bool owed = std::any_of(owed_.begin(), owed_.end(), [&](const Owed& o) {
            return o.replyCode == ReplyCode(code);
        });
        // The call's own code is passed over even when free, so 0 can also mean that only the
        // other four are owed.
        if (!owed && code != requestCode) {
            return code;
        }
    }
    return 0;
}

uint32_t OwedReplies::StepRequestAhead(uint32_t requestCode) const {
    if (const uint32_t free = StepRequestFor(requestCode); free != 0) {
        return free;
    }
    const uint32_t newest = owed_.back().replyCode;  // not empty: every step code is owed
    for (const uint32_t code : kStepRequestCodes) {
        if (ReplyCode(code) != newest && code != requestCode) {
            return code;
        }
    }
    return kStepRequestCodes.front();  // not reached: five codes, two excluded at most
}

void OwedReplies::HoldBack(uint32_t replyCode, int32_t failure) {
    heldBackCode_ = replyCode;
    heldBackFailure_ = failure;
}

int32_t OwedReplies::TakeHeldBack(uint32_t replyCode) {
    // A request for another code leaves the failure in place for its own.
    if (heldBackFailure_ == 0 || heldBackCode_ != replyCode) {
        return 0;
    }
    const int32_t failure = heldBackFailure_;
    heldBackFailure_ = 0;
    return failure;
}

void OwedReplies::Clear() {
    owed_.clear();
    givenUp_ = 0;
    heldBackFailure_ = 0;
}

}  // namespace zelk::stack
