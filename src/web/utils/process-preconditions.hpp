#pragma once

#include <string_view>

#include "platform/http/response.hpp"

namespace web::utils {

// WriteResponseHeaderCanWriteBody sends the status line, with message as a
// short plain-text body when one is given and a body may follow, and tells
// whether the caller may now write a body of its own.
bool WriteResponseHeaderCanWriteBody(std::string_view method, http::ResponseWriter& w, int status,
                                     std::string_view message);

}  // namespace web::utils
