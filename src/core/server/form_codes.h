// The HTML of the subscription and unsubscription forms that the site owner pastes into the site.
#pragma once

#include <string>
#include <string_view>

#include "core/text/strings.h"

namespace listora {

struct FormSource {
    std::string scriptUrl, login, profileId;  // as they stand in the editor, not escaped
    Lines structure;                          // tag=given name lines; a used field has a name
};

// Every line ends with CR LF, the last one too.
std::string CreateSubscriptionCode(const FormSource& source);
std::string CreateUnsubscriptionCode(const FormSource& source);

}  // namespace listora
