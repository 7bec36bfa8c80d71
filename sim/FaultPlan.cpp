/*
 * Decides the faults a simulated request suffers. planRequest walks every rule of the plan in
 * order and merges the effects of those that apply, while the flat helpers consume the plain
 * counters of Faults one request at a time. Rules keep state across calls, so the same Faults must
 * be passed for each request.
 */
#include "FaultPlan.h"

#include <algorithm>

namespace vkvx::sim {

const char* requestKindName(RequestKind kind)
{
    switch (kind) {
    case RequestKind::WordRead: return "word_read";
    case RequestKind::WordWrite: return "word_write";
    case RequestKind::FifoRead: return "fifo_read";
    case RequestKind::FifoWrite: return "fifo_write";
    case RequestKind::DataWrite: return "data_write";
    case RequestKind::Other: break;
    }
    return nullptr;
}

namespace {

bool aimedAt(const FaultRule& rule, const RequestInfo& r)
{
    if (rule.kind && *rule.kind != r.kind) return false;
    if (rule.fx3 && *rule.fx3 != r.fx3) return false;
    if (rule.address && *rule.address != r.address) return false;
    return true;
}

void apply(const FaultRule& rule, Effects& e)
{
    switch (rule.action) {
    case FaultRule::Refuse: e.refuse = true; break;
    case FaultRule::Drop: e.drop = true; break;
    // Effects combine: the longest delay wins, mismatches add, and texts append.
    case FaultRule::Late: e.delayMs = std::max(e.delayMs, rule.delayMs); break;
    case FaultRule::Mismatch: e.mismatches += rule.count; break;
    case FaultRule::Text:
        for (int i = 0; i < rule.count; ++i) e.texts.push_back(rule.text);
        break;
    case FaultRule::Overlong: e.overlong = true; break;
    case FaultRule::Stall: e.stall = true; break;
    }
}

}  // namespace

Effects planRequest(Faults& faults, const RequestInfo& r)
{
    Effects e;
    for (FaultRule& rule : faults.plan) {
        if (!rule.armed) {
            // Once r.opens reaches afterOpens the rule stays armed for good.
            if (r.opens < rule.afterOpens) continue;
            rule.armed = true;
        }
        // Counted before aiming, so requests of any kind use up afterRequests.
        if (rule.passed < rule.afterRequests) {
            ++rule.passed;
            continue;
        }
        if (!aimedAt(rule, r)) continue;
        // With nth 3, the first two aimed requests pass and every one from the third applies.
        if (++rule.matched < rule.nth) continue;
        if (rule.forMs > 0) {
            // The window opens at the first request reaching this point; forMs later the rule
            // stops applying.
            if (rule.windowEndMs < 0) rule.windowEndMs = r.nowMs + rule.forMs;
            if (r.nowMs >= rule.windowEndMs) continue;
        }
        // A negative times means no limit.
        if (rule.times >= 0 && rule.hits >= rule.times) continue;
        ++rule.hits;
        apply(rule, e);
    }
    return e;
}

bool flatRefuses(Faults& faults, uint32_t address)
{
    // A refused address does not use up the refuse counter.
    if (faults.refuseAddresses.count(address)) return true;
    if (faults.refuse > 0) {
        --faults.refuse;
        return true;
    }
    return false;
}

void flatAnswer(Faults& faults, Effects& e)
{
    e.delayMs = std::max(e.delayMs, faults.lateMs);
    // A dropped answer leaves the text and mismatch counters for a later answer, but still takes
    // the delay.
    if (faults.drop > 0) {
        --faults.drop;
        e.drop = true;
        return;
    }
    if (faults.textBefore > 0) {
        --faults.textBefore;
        for (int i = 0; i < faults.textCount; ++i) e.texts.push_back(faults.text);
    }
    if (faults.mismatchBefore > 0) {
        --faults.mismatchBefore;
        e.mismatches += faults.mismatchCount;
    }
}

bool overlongAnswer(Faults& faults, const Effects& effects)
{
    if (effects.overlong) return true;
    if (faults.overlongReply > 0) {
        --faults.overlongReply;
        return true;
    }
    return false;
}

}  // namespace vkvx::sim
