#pragma once

// The building blocks of the settings pages.
#include "settings/settings_card.h"
#include "settings/settings_heading.h"
#include "settings/settings_link_row.h"
#include "settings/settings_page_header.h"
#include "settings/settings_row.h"
#include "settings/settings_switch.h"
#include "settings/settings_switch_row.h"
#include "settings/phone_reader_action_settings.h"
