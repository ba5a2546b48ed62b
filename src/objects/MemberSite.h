// MemberSite: the object core's small interface for the member accesses an expression's call sites make
// (read, set, method and getter look-up), and the memory each site keeps between runs. The evaluator goes
// through these alone, so the property table's layout can change here without it.
#pragma once
#include <cstdint>
#include <typeinfo>
#include "expr/ValueToken.h"

namespace brm {

struct IObject;
class Object;
struct Property;

// What a site found last time, checked before use: objects of one class keep their members at the same
// positions, and their bases answer the same until a base changes (the object layout epoch moves). A site
// inside a base class's method meets the objects of several derived classes in turn, so the answers of a
// few bases are kept side by side.
struct MemberCache {
    static constexpr int kChainWays = 4;
    struct ChainAnswer {
        IObject* base;    // the base whose chain was searched (borrowed), or null for an empty way
        IObject* member;  // what the search found there (borrowed from that chain), or null
    };
    int32_t ownIndex;        // position of the member in the last target's own table
    uint32_t chainEpoch;     // the layout epoch the answers below belong to; 0: none kept
    uint32_t chainNext;      // the way the next new answer replaces
    ChainAnswer chain[kChainWays];
    // The last class derived from Object (not Object itself) met as a target here: its objects answer named
    // members through Object's table search, which the site's shortcuts stand for.
    const std::type_info* objectType;

    // The answer kept for that base; false when there is none (or the layout changed since).
    bool Recall(IObject* base, uint32_t epoch, IObject*& member) const {
        if (chainEpoch != epoch)
            return false;
        for (const ChainAnswer& a : chain) {
            if (a.base == base && base) {
                member = a.member;
                return true;
            }
        }
        return false;
    }
    void Remember(IObject* base, uint32_t epoch, IObject* member) {
        if (chainEpoch != epoch) {
            for (ChainAnswer& a : chain)
                a = ChainAnswer{nullptr, nullptr};
            chainEpoch = epoch;
            chainNext = 0;
        }
        chain[chainNext] = ChainAnswer{base, member};
        chainNext = (chainNext + 1) % kChainWays;
    }
};

// The own entry `name` (the shared copy, so one pointer comparison confirms a guess) of object, looked for
// first at lastIndex, which moves to where it is found: objects of one class keep their members at the same
// places. Null when there is none, with *insertAt (if given) set as FindOwnProp sets it.
Property* FindOwnRemembered(Object* object, const Char* name, int32_t& lastIndex, int* insertAt = nullptr);

// `object.name` when object is a plain Object owning a number or an object under that name: nothing can
// run, so the value is simply taken into out (an object borrowed: the caller adds the reference it keeps).
// False for everything else, which takes the invoke protocol.
bool ReadOwnValueAtSite(IObject* object, const Char* name, MemberCache& cache, ValueToken& out);

// `object.name := value` on a plain Object whose own value entry it is, or that may simply gain one (no
// base defines the name and no __Set is there to take it). name is the site's shared copy, which a new
// entry then shares. NotHandled leaves the work to the invoke
// protocol; Fail means the error was raised.
Status SetOwnValueAtSite(IObject* object, const Char* name, MemberCache& cache, const ValueToken& value);

// What `object.name(...)` calls, or what `object.name` reads through, when object's members are searched
// by Object's protocol and the search meets a method (a getter) before anything else of that name; null
// for every other case, which takes the invoke protocol.
IObject* FindMethodAtSite(IObject* object, const Char* name, MemberCache& cache);
IObject* FindGetterAtSite(IObject* object, const Char* name, MemberCache& cache);

// The Call method of a plain Object's chain: what calling a class as a function finds (the site is a
// plain call, so its memory is free for this).
IObject* FindCallAtSite(IObject* object, MemberCache& cache);

}  // namespace brm
