/*
 * Binds each of the four optional corners to its JSON key for the codec; absent corners are
 * omitted from the output.
 */
#include "kyrel/steps/biologin/IdfaceBbox.h"

#include "kyrel/base/JsonCodec.h"

KYREL_JSON_FIELDS(kyrel::IdfaceBbox,                    //
                  json::field("x1", &IdfaceBbox::x1),  //
                  json::field("x2", &IdfaceBbox::x2),  //
                  json::field("y1", &IdfaceBbox::y1),  //
                  json::field("y2", &IdfaceBbox::y2))
