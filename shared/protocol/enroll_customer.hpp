// The customer block of an enrolment: who the PC belongs to, as the setup wizard collected it.
//
// The same record travels as `customer` in the enrolment request and is kept in the setup
// request file of the data directory, so both sides of that file read and write it with this one
// description. `company_name` and `site_name` are always written; every other member is left out
// of the JSON when empty. All members are plain texts, stored as the user typed them (the wizard
// trims what it wants trimmed before filling the record).
//
// A plain value: copy it freely and use it from any thread.
#pragma once

#include <string>

#include "base/json.hpp"

namespace vls::protocol {

struct EnrollCustomer {
  std::string company_name;
  std::string site_name;
  std::string address;
  std::string postal_code;
  std::string city;
  std::string contact_name;
  std::string contact_phone;
  std::string contact_email;
  std::string assigned_to;
  std::string notes;

  friend bool operator==(const EnrollCustomer&, const EnrollCustomer&) = default;
};

constexpr auto DescribeJson(base::json::Tag<EnrollCustomer>) {
  namespace json = base::json;
  using C = EnrollCustomer;
  return json::Record<C>("EnrollCustomer",                                        //
                         json::Member("company_name", &C::company_name),          //
                         json::Member("site_name", &C::site_name),                //
                         json::Member("address", &C::address, json::kOmitEmpty),  //
                         json::Member("postal_code", &C::postal_code, json::kOmitEmpty),
                         json::Member("city", &C::city, json::kOmitEmpty),
                         json::Member("contact_name", &C::contact_name, json::kOmitEmpty),
                         json::Member("contact_phone", &C::contact_phone, json::kOmitEmpty),
                         json::Member("contact_email", &C::contact_email, json::kOmitEmpty),
                         json::Member("assigned_to", &C::assigned_to, json::kOmitEmpty),
                         json::Member("notes", &C::notes, json::kOmitEmpty));
}

}  // namespace vls::protocol
