// A joined view for the record-cycle tests of the gateways and the remote
// face: customers joined to their cities.
#pragma once

#include <string>

#include "fm/cycle/join_ops.h"
#include "support/sql_gw_fixture.h"

// Customers joined to the cities table on CITY: member 0 the customers
// (leading, in the leader's key), member 1 the cities (ID, NAME as the
// country, CITY); the leader's fields are the first member's.
struct JOINED_VIEW {
  SQL_VIEW leader;
  SQL_VIEW customer;
  SQL_VIEW city;
  FM_JOIN_LINK link{2, 0, 2};
  FM_JOIN_MEMBER members[2];
  JOINED_VIEW(SQL_TABLE& customers, SQL_TABLE& cities, uint8_t key, char letter)
      : leader(customers, key), customer(customers, key), city(cities) {
    members[0] = FM_JOIN_MEMBER{&customer.rec, 'I', 0, nullptr};
    members[1] = FM_JOIN_MEMBER{&city.rec, static_cast<uint8_t>(letter), 1, &link};
    leader.rec.members = members;
    leader.rec.member_count = 2;
  }
  // "id:name:country" of the record read, the country "-" when the city
  // member has no record.
  std::string row() const {
    const bool none = city.rec.position && city.rec.position->is_null;
    return std::to_string(leader.id()) + ":" + customer.name() + ":" + (none ? "-" : city.name());
  }
};
