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
// request whose reply code no owed request has, so that its reply, once read, is known for its
// own and leaves nothing owed before it. Where no such code is left, the connection is opened
// anew, which owes nothing (frames.cpp).
//
// The states of a node, as frames.cpp moves it between them:
//
// | state              | entered                            | left                               |
// |--------------------|------------------------------------|------------------------------------|
// | in step            | the connection opened; a step      | a caller gives a request up (a     |
// |                    | request answered; the connection   | time-out, an error): out of step   |
// |                    | opened anew                        |                                    |
// | out of step        | a caller gave a request up: its    | the next call to the node: step    |
// |                    | reply stays owed                   | request in flight; with every step |
// |                    |                                    | code owed, or kMaxOwedReplies      |
// |                    |                                    | replies owed: reconnecting         |
// | step request in    | a call found the node out of step  | the step reply read: in step, and  |
// | flight             | and sent a step request whose      | the call's own request goes out;   |
// |                    | reply code no owed request has;    | no reply within the time-out: out  |
// |                    | the call waits for its reply       | of step (the call fails, its own   |
// |                    |                                    | request never sent)                |
// | reconnecting       | no step code free, or the bound    | connected, and every slot opened   |
// |                    | reached: the node's connection is  | before answered its open request   |
// |                    | closed, every reply owed on it     | without error: in step; otherwise  |
// |                    | forgotten, and a new one opened;   | the call fails with that status    |
// |                    | a reopening that failed stays here | and the next call tries again      |
//
// A connection that the mainframe closed is never opened again: its calls fail as a lost
// connection's do.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>

#include "protocol.h"

namespace zelk::stack {

// The step requests: requests of the common family that every module and the mainframe answer
// and that change nothing on them (the module type, serial number, module text, slot flag and
// error count).
inline constexpr std::array<uint32_t, 5> kStepRequestCodes = {
    kGetModuleTypeRequest, kGetModuleTextRequest, kGetSlotFlagRequest, kGetSerialNumberRequest,
    kGetErrorCountRequest};

// Requests a node owes replies for at most. A node that would owe more takes no request of its
// own: its connection is opened anew, or, where another reply is awaited on that connection, the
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
    // A step request for a call of `requestCode`: the first of kStepRequestCodes other than the
    // call's own whose reply code no owed request has; 0 when every one is owed.
    uint32_t StepRequestFor(uint32_t requestCode) const;
    // A step request that goes just ahead of the call's own request: StepRequestFor, or, when no
    // code is free, the first whose reply code is neither the newest owed request's nor the
    // call's.
    uint32_t StepRequestAhead(uint32_t requestCode) const;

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
