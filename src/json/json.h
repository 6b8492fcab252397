#pragma once
// Everything JSON: values, the reader, the writer, codecs, enumerations, records.
#include "json/codec.h"
#include "json/decode_error.h"
#include "json/enumeration.h"
#include "json/error.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/tagged_union.h"
#include "json/value.h"
#include "json/writer.h"
