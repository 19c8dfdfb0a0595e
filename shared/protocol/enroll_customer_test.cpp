/*
 * Fixes the JSON form of EnrollCustomer, both empty and full, and checks that a full record
 * survives being written and read back.
 */
#include "shared/protocol/enroll_customer.hpp"

#include <gtest/gtest.h>

namespace vls::protocol {
namespace {

TEST(EnrollCustomer, WritesCompanyAndSiteAlwaysThenTheOtherMembersInOrderWhenSet) {
  EnrollCustomer empty;
  EXPECT_EQ(base::json::Marshal(empty).value(), R"({"company_name":"","site_name":""})");

  // Values are given by position, so reordering the members of the struct would shift them.
  EnrollCustomer full{"Dupont & Fils", "Lyon", "1 rue de la Paix", "69001",  "Lyon",
                      "Marie Dupont",  "0102", "m@dupont.example", "Tech A", "RAS"};
  EXPECT_EQ(base::json::Marshal(full).value(),
            R"({"company_name":"Dupont \u0026 Fils","site_name":"Lyon",)"
            R"("address":"1 rue de la Paix","postal_code":"69001","city":"Lyon",)"
            R"("contact_name":"Marie Dupont","contact_phone":"0102",)"
            R"("contact_email":"m@dupont.example","assigned_to":"Tech A","notes":"RAS"})");
  EXPECT_EQ(base::json::Unmarshal<EnrollCustomer>(base::json::Marshal(full).value()).value(), full);
}

}  // namespace
}  // namespace vls::protocol
