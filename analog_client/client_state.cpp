#include "client_state.h"

namespace halvic::client {

ClientState &GetClientState() noexcept {
    // A function-local static is created exactly once even when first calls
    // race. Its destructor, run at unload, frees only the name text: the
    // remote object and the thread are plain pointers and are left alone.
    static ClientState state;
    return state;
}

}  // namespace halvic::client
