// Which actions on cards may run: a firmware update excludes every other
// action on its card (the library serves the card nothing else for minutes)
// and waits for those in flight; other cards go on.  An action on every
// card at once is refused during any update.
#pragma once

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>

namespace xelpanel {

class ActionGate {
public:
    // One admitted action, for as long as it lives.
    class Pass {
    public:
        ~Pass();
        Pass(const Pass &) = delete;
        Pass &operator=(const Pass &) = delete;

    private:
        friend class ActionGate;
        Pass(ActionGate &gate, const void *card) : gate_(gate), card_(card) {}
        ActionGate &gate_;
        const void *card_;
    };

    // Admits an action on card (nullptr: on every card); throws ApiError 409
    // while an update of that card (nullptr: of any card) runs.
    Pass admit(const void *card);

    // Marks the update of card (named resource) as running, once the
    // actions in flight on it have ended; throws ApiError 409 while an
    // update runs (updates run one at a time: the library's progress lines
    // do not say which card they belong to).
    void beginUpdate(const void *card, const std::string &resource);
    void endUpdate();

    // The resource whose update runs, or "".
    std::string updating() const;
    bool updating(const void *card) const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<const void *, int> inFlight_;
    const void *updatingCard_ = nullptr;
    std::string updatingResource_;
};

}  // namespace xelpanel
