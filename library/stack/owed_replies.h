// The replies a node owes: its requests whose replies have not been read, oldest first, and what
// each reply is for when it comes.
//
// A node answers its requests in the order it received them, each reply carrying the complement
// of its request's code. So the reply in hand answers the oldest owed request of its code, and
// every request owed before that one got no reply and never will: it is forgotten as lost. A
// reply that matches no owed request answers none of them and forgets nothing.
//
// A caller that stops waiting (a time-out, an error) gives its request up: the reply stays owed
// and is dropped when it comes, whatever the time. While a given-up request is owed, the node is
// out of step: the next reply of a code may answer the given-up request or a later one of the
// same code, which the code alone cannot tell. A step request brings the node back in step: a
// request of a code other than the newest owed one's, whose reply, once read, leaves nothing owed
// before it (frames.cpp sends it ahead of a call's request).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "protocol.h"

namespace zelk::stack {

// The step requests: requests of the common family that every module and the mainframe answer
// and that change nothing on them (the module type, the module text, the slot flag). Three, so
// that one always differs both from the newest owed request and from the call's own.
inline constexpr std::array<uint32_t, 3> kStepRequestCodes = {
    kGetModuleTypeRequest, kGetModuleTextRequest, kGetSlotFlagRequest};

// Requests a node owes replies for at most. A node that would owe more takes no request: the
// call fails with OutOfResources rather than forget an owed reply, which could then be taken as
// another request's.
inline constexpr size_t kMaxOwedReplies = 256;

class OwedReplies {
public:
    // Who the reply in hand is for.
    enum class Taker {
        None,     // no owed request has its code
        Caller,   // the request of a caller that waits for it
        Dropped,  // a request given up (or sent only to bring the node in step)
    };

    size_t Size() const { return owed_.size(); }
    bool Full() const { return owed_.size() >= kMaxOwedReplies; }
    // No given-up request is owed: each reply is known by its code.
    bool InStep() const { return givenUp_ == 0; }
    // A caller waits for one of the owed replies.
    bool Awaited() const { return owed_.size() > givenUp_; }

    // A request sent; `awaited`: a caller will read its reply, otherwise it is dropped when it
    // comes. The caller checks Full() first.
    void Add(uint32_t replyCode, bool awaited);
    // Takes the reply in hand: forgets the request it answers and every request before it.
    Taker Take(uint32_t replyCode);
    // The caller of the oldest awaited request of the code stopped waiting.
    void GiveUp(uint32_t replyCode);
    // A caller waits again for the code without a new request: the newest given-up request of
    // it is awaited again, unless one is awaited already.
    void Resume(uint32_t replyCode);
    // The newest owed request is awaited again; its reply code (the list must not be empty).
    uint32_t ResumeNewest();
    // A step request for a call of `requestCode`: the first of kStepRequestCodes whose reply code
    // is neither that of the newest owed request nor that of the call.
    uint32_t StepRequestFor(uint32_t requestCode) const;

    // A call's request held back with `failure` (its node could not be brought in step): the
    // receive of its reply fails at once with it, as nothing will answer.
    void HoldBack(uint32_t replyCode, int32_t failure);
    // The failure of the held-back request of that reply code, taken; 0 when none.
    int32_t TakeHeldBack(uint32_t replyCode);
    void ForgetHeldBack() { heldBackFailure_ = 0; }

    void Clear();

private:
    struct Owed {
        uint32_t replyCode = 0;
        bool givenUp = false;
    };
    std::deque<Owed> owed_;  // oldest first
    size_t givenUp_ = 0;     // given-up entries of owed_
    uint32_t heldBackCode_ = 0;
    int32_t heldBackFailure_ = 0;  // 0: nothing held back
};

}  // namespace zelk::stack
