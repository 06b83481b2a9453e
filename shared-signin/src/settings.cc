// The build settings of the shared sign-in, from the build's definitions.
#include "shared_signin/shared_signin.h"

namespace shared_signin {

const char SIGNIN_API_BASE[] = "https://" KELVO_SIGNIN_API_HOST;

}  // namespace shared_signin
