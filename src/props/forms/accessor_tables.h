// The tables of the typed accessors, one per receiver and family: each row
// names the accessor, the property (PROP_TYPE_ left out) and the width. The
// receivers expand them into members (dsp.h and prop_list.h), the source
// files into definitions, and the tests walk the same rows.
//
// Readers of the first tables resolve inherited values through the model
// and never follow a bound field; the *_FOLLOW tables also take a following
// value from the bound field. Writers make the entry own; a 1 in the last
// column first switches following of the bound field off for the property.
#pragma once

// ---- display items (DIT) ----

#define DIT_READERS(X)                                          \
  X(get_model, MODEL, MODEL)                                    \
  X(top_value, TOP, WORD)                                       \
  X(parameters, PARAMETERS, OBJ)                                \
  X(get_left, LEFT, WORD)                                       \
  X(get_width, WIDTH, WORD)                                     \
  X(get_label, LABEL, TEXT)                                     \
  X(label_expr, LABEL, AUX)                                     \
  X(get_name, NAME, TEXT)                                       \
  X(get_color, COLOR, WORD)                                     \
  X(get_modifiable, MODIFIABLE, WORD)                           \
  X(modifiable_aux, MODIFIABLE, AUX)                            \
  X(get_help_scr, HELP_SCR, COMP)                               \
  X(get_help_scr_tk, HELP_SCR_TK, WORD)                         \
  X(get_tooltip, TOOLTIP, COMP)                                 \
  X(get_prompt, PROMPT, COMP)                                   \
  X(get_select_program, SELECT_PROGRAM, COMP)                   \
  X(get_modify_in_query, MODIFY_IN_QUERY, WORD)                 \
  X(get_horizontal_alignment, HORIZONTAL_ALIGNMENT, SHORT)      \
  X(get_choice_columns, CHOICE_COLUMNS, BYTE)                   \
  X(format_len, FORMAT, AUX)                                    \
  X(get_format, FORMAT, TEXT)                                   \
  X(get_attribute, ATTRIBUTE, BYTE)                             \
  X(get_range, RANGE, TEXT)                                     \
  X(get_fix_sized_table, FIX_SIZED_TABLE, WORD)                 \
  X(get_title_on_every_page, TITLE_ON_EVERY_PAGE, WORD)         \
  X(get_hebrew, HEBREW, WORD)                                   \
  X(get_visual, VISUAL, WORD)                                   \
  X(get_tooltip_tk, TOOLTIP_TK, WORD)                           \
  X(get_rtol, RTOL, WORD)                                       \
  X(source_table, SOURCE_TABLE, COMP)                           \
  X(display_field, DISPLAY_FIELD, WORD)                         \
  X(get_prgtsk_num, PRGTSK_NUM, COMP)                           \
  X(get_edit_combo_as_edit_tk, EDIT_COMBO_AS_EDIT_TK, WORD)     \
  X(field_range_pos, FIELD_RANGE_POS, WORD)                     \
  X(get_disp_edit_as_combo, DISP_EDIT_AS_COMBO, WORD)           \
  X(get_trigger, TRIGGER, OBJ)                                  \
  X(display_list_expr, DISPLAY_LIST, AUX)                       \
  X(get_display_list, DISPLAY_LIST, TEXT)                       \
  X(get_hebrew_temp, HEBREW_TEMP, WORD)                         \
  X(get_show_last_divider, SHOW_LAST_DIVIDER, WORD)

#define DIT_READERS_FOLLOW(X)                                   \
  X(get_font, FONT, WORD)                                       \
  X(get_visible, VISIBLE, WORD)                                 \
  X(get_enable_rich, ENABLE_RICH, WORD)                         \
  X(get_multiline, MULTILINE, WORD)                             \
  X(get_multiline_allow_cr, MULTILINE_ALLOW_CR, WORD)           \
  X(get_line_divider, LINE_DIVIDER, WORD)                       \
  X(get_ole_auto_link_update, OLE_AUTO_LINK_UPDATE, WORD)       \
  X(get_ole_use_frame_type, OLE_USE_FRAME_TYPE, WORD)           \
  X(get_hidden_variable, HIDDEN_VARIABLE, WORD)                 \
  X(get_static_hspace, STATIC_HSPACE, WORD)                     \
  X(get_static_vspace, STATIC_VSPACE, WORD)                     \
  X(get_fix_width, FIX_WIDTH, WORD)                             \
  X(get_frame_scrollable, FRAME_SCROLLABLE, WORD)               \
  X(get_frame_sizeable, FRAME_SIZEABLE, WORD)                   \
  X(get_sort_column, SORT_COLUMN, WORD)                         \
  X(get_marking_column, MARKING_COLUMN, WORD)                   \
  X(get_group_3d_line, GROUP_3D_LINE, WORD)                     \
  X(get_ole_contain_ocx, OLE_CONTAIN_OCX, WORD)                 \
  X(get_frame_vertical, FRAME_VERTICAL, WORD)                   \
  X(get_show_bullet, SHOW_BULLET, WORD)                         \
  X(get_column_divider, COLUMN_DIVIDER, WORD)                   \
  X(get_allow_col_resize, ALLOW_COL_RESIZE, WORD)               \
  X(get_icon_display, ICON_DISPLAY, WORD)                       \
  X(get_top_border, TOP_BORDER, WORD)                           \
  X(get_right_border, RIGHT_BORDER, WORD)                       \
  X(get_window_width, WINDOW_WIDTH, WORD)                       \
  X(get_keep_width, KEEP_WIDTH, WORD)                           \
  X(get_show_buttons, SHOW_BUTTONS, WORD)                       \
  X(get_show_lines, SHOW_LINES, WORD)                           \
  X(get_single_expand, SINGLE_EXPAND, WORD)                     \
  X(get_show_full_row, SHOW_FULL_ROW, WORD)                     \
  X(get_track_selection, TRACK_SELECTION, WORD)                 \
  X(get_expanded_imageidx, EXPANDED_IMAGEIDX, WORD)             \
  X(get_collapsed_imageidx, COLLAPSED_IMAGEIDX, WORD)           \
  X(get_parked_imageidx, PARKED_IMAGEIDX, WORD)                 \
  X(get_lines_at_root, LINES_AT_ROOT, WORD)                     \
  X(get_scroll_bar_temp, SCROLL_BAR_TEMP, WORD)                 \
  X(get_parked_collapsed_imageidx, PARKED_COLLAPSED_IMAGEIDX, WORD) \
  X(get_row_highlight_color, ROW_HIGHLIGHT_COLOR, WORD)         \
  X(get_park_on_click, PARK_ON_CLICK, WORD)                     \
  X(get_hotspot_type, HOTSPOT_TYPE, SHORT)                      \
  X(get_border_style, BORDER_STYLE, SHORT)                      \
  X(get_vertical_alignment, VERTICAL_ALIGNMENT, SHORT)          \
  X(get_static_type, STATIC_TYPE, SHORT)                        \
  X(get_line_style, LINE_STYLE, SHORT)                          \
  X(get_tab_control_side, TAB_CONTROL_SIDE, SHORT)              \
  X(get_image_style, IMAGE_STYLE, SHORT)                        \
  X(get_image_effects, IMAGE_EFFECTS, SHORT)                    \
  X(get_ole_display_as, OLE_DISPLAY_AS, SHORT)                  \
  X(get_ole_store_as, OLE_STORE_AS, SHORT)                      \
  X(get_slider_style, SLIDER_STYLE, SHORT)                      \
  X(get_horz_para_align, HORZ_PARA_ALIGN, SHORT)                \
  X(get_align_follow_text, ALIGN_FOLLOW_TEXT, SHORT)            \
  X(get_horizontal_spacing, HORIZONTAL_SPACING, SHORT)          \
  X(get_vertical_spacing, VERTICAL_SPACING, SHORT)              \
  X(get_text_type, TEXT_TYPE, SHORT)                            \
  X(get_html_button_type, HTML_BUTTON_TYPE, SHORT)              \
  X(get_static_rows, STATIC_ROWS, SHORT)                        \
  X(get_static_columns, STATIC_COLUMNS, SHORT)                  \
  X(get_vert_para_align, VERT_PARA_ALIGN, SHORT)                \
  X(get_style_3d_temp, STYLE_3D_TEMP, SHORT)                    \
  X(get_line_style_temp, LINE_STYLE_TEMP, SHORT)                \
  X(get_selection_mode, SELECTION_MODE, SHORT)                  \
  X(get_row_highlight_style, ROW_HIGHLIGHT_STYLE, SHORT)        \
  X(get_set_color_by, SET_COLOR_BY, SHORT)                      \
  X(get_bottom_position_interval, BOTTOM_POSITION_INTERVAL, SHORT) \
  X(get_visible_lines, VISIBLE_LINES, BYTE)                     \
  X(get_line_width, LINE_WIDTH, BYTE)                           \
  X(get_width_percent, WIDTH_PERCENT, BYTE)                     \
  X(get_indent_level, INDENT_LEVEL, BYTE)                       \
  X(get_line_width_temp, LINE_WIDTH_TEMP, BYTE)                 \
  X(get_text, TEXT, TEXT)                                       \
  X(get_wallpaper, WALLPAPER, TEXT)                             \
  X(get_image_filename, IMAGE_FILENAME, TEXT)                   \
  X(get_alternate_text, ALTERNATE_TEXT, TEXT)                   \
  X(get_java_filename, JAVA_FILENAME, TEXT)                     \
  X(get_activex_filename, ACTIVEX_FILENAME, TEXT)               \
  X(get_frame_name, FRAME_NAME, TEXT)                           \
  X(get_column_title, COLUMN_TITLE, TEXT)                       \
  X(get_html_file, HTML_FILE, TEXT)                             \
  X(get_com_class, COM_CLASS, CLASS_TEXT)                             \
  X(get_com_license_key, COM_LICENSE_KEY, TEXT)                 \
  X(get_ole_class, OLE_CLASS, OBJ)                              \
  X(get_activex_class, ACTIVEX_CLASS, OBJ)                      \
  X(get_activex_default, ACTIVEX_DEFAULT, OBJ)                  \
  X(font_expr, FONT, AUX)                                       \
  X(color_expr, COLOR, AUX)                                     \
  X(tooltip_expr, TOOLTIP, AUX)                                 \
  X(enabled_expr, ENABLED, AUX)                                 \
  X(visible_lines_expr, VISIBLE_LINES, AUX)                     \
  X(line_width_expr, LINE_WIDTH, AUX)                           \
  X(scroll_bar_expr, SCROLL_BAR, AUX)                           \
  X(line_divider_expr, LINE_DIVIDER, AUX)                       \
  X(range_expr, RANGE, AUX)                                     \
  X(sort_column_expr, SORT_COLUMN, AUX)                         \
  X(marking_column_expr, MARKING_COLUMN, AUX)                   \
  X(column_placement_expr, COLUMN_PLACEMENT, AUX)               \
  X(column_title_expr, COLUMN_TITLE, AUX)                       \
  X(column_divider_expr, COLUMN_DIVIDER, AUX)                   \
  X(allow_col_resize_expr, ALLOW_COL_RESIZE, AUX)               \
  X(top_border_expr, TOP_BORDER, AUX)                           \
  X(right_border_expr, RIGHT_BORDER, AUX)                       \
  X(row_highlight_color_expr, ROW_HIGHLIGHT_COLOR, AUX)         \
  X(park_on_click_expr, PARK_ON_CLICK, AUX)

// Text lengths: X(name, property, follow)
#define DIT_LENGTHS(X)                          \
  X(label_len, LABEL, 0)                        \
  X(name_len, NAME, 0)                          \
  X(display_list_len, DISPLAY_LIST, 0)          \
  X(text_len, TEXT, 1)                          \
  X(wallpaper_len, WALLPAPER, 1)                \
  X(image_filename_len, IMAGE_FILENAME, 1)      \
  X(range_len, RANGE, 1)                        \
  X(alternate_text_len, ALTERNATE_TEXT, 1)      \
  X(java_filename_len, JAVA_FILENAME, 1)        \
  X(activex_filename_len, ACTIVEX_FILENAME, 1)  \
  X(html_file_len, HTML_FILE, 1)

#define DIT_WRITERS(X)                                          \
  X(set_font, FONT, WORD, 0)                                    \
  X(set_color, COLOR, WORD, 0)                                  \
  X(set_horizontal_alignment, HORIZONTAL_ALIGNMENT, SHORT, 0)   \
  X(set_static_type, STATIC_TYPE, SHORT, 0)                     \
  X(set_format, FORMAT, TEXT, 1)                                \
  X(set_hebrew, HEBREW, WORD, 0)                                \
  X(set_rtol, RTOL, WORD, 0)                                    \
  X(set_field_range_pos, FIELD_RANGE_POS, WORD, 0)              \
  X(set_left, LEFT, WORD, 0)                                    \
  X(set_top, TOP, WORD, 0)                                      \
  X(set_height, HEIGHT, WORD, 0)                                \
  X(set_multiline_vertical_scroll, MULTILINE_VERTICAL_SCROLL, WORD, 0) \
  X(set_title_on_every_page, TITLE_ON_EVERY_PAGE, WORD, 0)      \
  X(set_vertical_alignment, VERTICAL_ALIGNMENT, SHORT, 0)       \
  X(set_layer, LAYER, BYTE, 0)                                  \
  X(set_attribute, ATTRIBUTE, BYTE, 1)                          \
  X(set_html_internal_attribute_expr, HTML_INTERNAL_ATTRIBUTE, AUX, 0)

#define DIT_INHERITED(X)                              \
  X(field_range_pos_inherited, FIELD_RANGE_POS)       \
  X(window_width_inherited, WINDOW_WIDTH)

// ---- forms (DSP) ----

#define DSP_READERS(X)                                          \
  X(get_model, MODEL, MODEL)                                    \
  X(form_mode, FORM_MODE, SHORT)                                \
  X(context_vars, CONTEXT_VARS, OBJ)                            \
  X(get_html_form, HTML_FORM, WORD)                             \
  X(get_form_expand, FORM_EXPAND, SHORT)                        \
  X(get_width, WIDTH, WORD)                                     \
  X(get_height, HEIGHT, WORD)                                   \
  X(get_ver_fac, VER_FAC, WORD)                                 \
  X(get_hor_fac, HOR_FAC, WORD)                                 \
  X(get_grid_x, GRID_X, WORD)                                   \
  X(get_grid_y, GRID_Y, WORD)                                   \
  X(get_name, NAME, TEXT)                                       \
  X(get_font, FONT, WORD)                                       \
  X(get_color, COLOR, WORD)                                     \
  X(get_help_scr, HELP_SCR, COMP)                               \
  X(get_help_scr_tk, HELP_SCR_TK, WORD)                         \
  X(get_search_window_tk, SEARCH_WINDOW_TK, WORD)               \
  X(get_window_sort, WINDOW_SORT, WORD)                         \
  X(get_startup_position, STARTUP_POSITION, SHORT)              \
  X(get_split_primary_display, SPLIT_PRIMARY_DISPLAY, SHORT)    \
  X(get_split_offset_percent, SPLIT_OFFSET_PERCENT, WORD)       \
  X(get_split_placement, SPLIT_PLACEMENT, WORD)                 \
  X(get_split_style, SPLIT_STYLE, SHORT)                        \
  X(template_file, TEMPLATE_FILE, TEXT)                         \
  X(token_prefix, TOKEN_PREFIX, TEXT)                           \
  X(token_suffix, TOKEN_SUFFIX, TEXT)                           \
  X(merge_tags, MERGE_TAGS, MERGE)

#define DSP_READERS_FOLLOW(X)                                   \
  X(get_frameset_border, FRAMESET_BORDER, WORD)                 \
  X(get_relative, RELATIVE, WORD)                               \
  X(get_system_menu, SYSTEM_MENU, WORD)                         \
  X(get_minbox, MINBOX, WORD)                                   \
  X(get_maxbox, MAXBOX, WORD)                                   \
  X(get_hide_wallpaper, HIDE_WALLPAPER, WORD)                   \
  X(get_frameset_spaceing, FRAMESET_SPACEING, SHORT)            \
  X(get_border_style, BORDER_STYLE, SHORT)                      \
  X(get_html_internal_attribute, HTML_INTERNAL_ATTRIBUTE, SHORT) \
  X(get_html_header_file, HTML_HEADER_FILE, TEXT)               \
  X(get_placement, PLACEMENT, OBJ)

#define DSP_LENGTHS(X)                                          \
  X(html_header_file_len, HTML_HEADER_FILE, 1)                  \
  X(template_file_len, TEMPLATE_FILE, 0)

#define DSP_WRITERS(X)                                          \
  X(set_height, HEIGHT, WORD, 0)                                \
  X(set_title_bar, TITLE_BAR, WORD, 0)                          \
  X(set_grid_x, GRID_X, WORD, 0)                                \
  X(set_grid_y, GRID_Y, WORD, 0)                                \
  X(set_color, COLOR, WORD, 0)                                  \
  X(set_border_style, BORDER_STYLE, SHORT, 0)                   \
  X(set_startup_position, STARTUP_POSITION, SHORT, 0)           \
  X(set_width, WIDTH, WORD, 0)

// ---- property lists (fields, models' own lists, tree items) ----

#define LIST_READERS(X)                                         \
  X(data_value, DATA, PAIR)                                     \
  X(GetHelpScr, HELP_SCR, COMP)                                 \
  X(GetTooltip, TOOLTIP, COMP)                                  \
  X(GetPrompt, PROMPT, COMP)                                    \
  X(GetSelectProgram, SELECT_PROGRAM, COMP)                     \
  X(GetEnableRich, ENABLE_RICH, WORD)                           \
  X(GetMultiline, MULTILINE, WORD)                              \
  X(GetRange, RANGE, TEXT)                                      \
  X(get_picture, PICTURE, TEXT)                                 \
  X(GetModelGuiInt, MODEL_GUI_INT, LIST)                        \
  X(GetModelTextbase, MODEL_TEXTBASE, LIST)                     \
  X(GetAllowNull, ALLOW_NULL, WORD)                             \
  X(GetDefaultNull, DEFAULT_NULL, WORD)                         \
  X(GetDbDefaultValue, DB_DEFAULT_VALUE, TEXT)                  \
  X(GetDbInfo, DB_INFO, TEXT)                                   \
  X(GetDbType, DB_TYPE, TEXT)                                   \
  X(GetUserType, USER_TYPE, TEXT)                               \
  X(GetTrigger, TRIGGER, OBJ)                                   \
  X(GetObjInstansiation, OBJ_INSTANSIATION, SHORT)              \
  X(GetComClass, COM_CLASS, CLASS_TEXT)                               \
  X(get_cell_model, CELL_MODEL, MODEL)                          \
  X(GetFile, FILE, TEXT)                                        \
  X(GetHelpCommand, HELP_COMMAND, SHORT)                        \
  X(GetHelpKey, HELP_KEY, TEXT)                                 \
  X(GetUom, UOM, SHORT)                                         \
  X(GetVerFac, VER_FAC, WORD)                                   \
  X(GetHorFac, HOR_FAC, WORD)                                   \
  X(GetChildWin, CHILD_WIN, WORD)                               \
  X(GetName, NAME, TEXT)                                        \
  X(GetVisible, VISIBLE, WORD)                                  \
  X(GetStyle3d, STYLE_3D, SHORT)                                \
  X(GetMultilineHorizontalScroll, MULTILINE_HORIZONTAL_SCROLL, WORD) \
  X(GetMultilineVerticalScroll, MULTILINE_VERTICAL_SCROLL, WORD) \
  X(GetLineStyle, LINE_STYLE, SHORT)                            \
  X(GetPassword, PASSWORD, WORD)                                \
  X(GetImageStyle, IMAGE_STYLE, SHORT)                          \
  X(GetButtonStyle, BUTTON_STYLE, SHORT)                        \
  X(GetSubformType, SUBFORM_TYPE, SHORT)                        \
  X(GetModelGuiIntTbl, MODEL_GUI_INT_TBL, LIST)                 \
  X(GetModelGuiNi, MODEL_GUI_NI, LIST)                          \
  X(GetModelGuiNiTbl, MODEL_GUI_NI_TBL, LIST)                   \
  X(GetModelBrowser, MODEL_BROWSER, LIST)                       \
  X(GetModelBrowserTbl, MODEL_BROWSER_TBL, LIST)                \
  X(GetModelHtml, MODEL_HTML, LIST)                             \
  X(GetFitToClient, FIT_TO_CLIENT, WORD)                        \
  X(GetModalWindow, MODAL_WINDOW, WORD)                         \
  X(GetFloatingWindow, FLOATING_WINDOW, WORD)                   \
  X(GetQuarnTitleTk, QUARN_TITLE_TK, WORD)                      \
  X(GetSearchWindowTk, SEARCH_WINDOW_TK, WORD)                  \
  X(GetStrSplitterTk, STR_SPLITTER_TK, TEXT)                    \
  X(GetShowButtons, SHOW_BUTTONS, WORD)                         \
  X(GetShowLines, SHOW_LINES, WORD)                             \
  X(GetShowFullRow, SHOW_FULL_ROW, WORD)                        \
  X(GetStartupPosition, STARTUP_POSITION, SHORT)                \
  X(GetSplitWindowChild, SPLIT_WINDOW_CHILD, WORD)              \
  X(GetSplitWindow, SPLIT_WINDOW, SHORT)

#define LIST_READERS_FOLLOW(X)                                  \
  X(GetExpandedImageidx, EXPANDED_IMAGEIDX, WORD)               \
  X(GetCollapsedImageidx, COLLAPSED_IMAGEIDX, WORD)             \
  X(GetParkedImageidx, PARKED_IMAGEIDX, WORD)                   \
  X(GetParkedCollapsedImageidx, PARKED_COLLAPSED_IMAGEIDX, WORD)

#define LIST_LENGTHS(X)                               \
  X(RangeLen, RANGE, 0)                               \
  X(DbDefaultValueLen, DB_DEFAULT_VALUE, 0)           \
  X(DbInfoLen, DB_INFO, 0)                            \
  X(DbTypeLen, DB_TYPE, 0)                            \
  X(UserTypeLen, USER_TYPE, 0)                        \
  X(NameLen, NAME, 0)

#define LIST_WRITERS(X)                                         \
  X(SetRange, RANGE, TEXT, 1)                                   \
  X(SetPicture, PICTURE, TEXT, 0)                               \
  X(SetAllowNull, ALLOW_NULL, WORD, 0)                          \
  X(SetTranslation, TRANSLATION, SHORT, 0)                      \
  X(SetStorage, STORAGE, BYTE, 0)                               \
  X(SetLength, LENGTH, WORD, 0)                                 \
  X(SetDbDefinition, DATABASE_DEFINITION, SHORT, 0)             \
  X(SetDec, DEC, BYTE, 0)                                       \
  X(SetWhole, WHOLE, BYTE, 0)                                   \
  X(SetNegative, NEGATIVE, WORD, 0)                             \
  X(SetVisible, VISIBLE, WORD, 0)

#define LIST_INHERITED(X)                                     \
  X(IsHelpScrInherited, HELP_SCR)                             \
  X(IsTooltipInherited, TOOLTIP)                              \
  X(IsPromptInherited, PROMPT)                                \
  X(IsSelectProgramInherited, SELECT_PROGRAM)                 \
  X(IsSourceTableInherited, SOURCE_TABLE)                     \
  X(IsTriggerInherited, TRIGGER)                              \
  X(IsModelGuiIntInherited, MODEL_GUI_INT)                    \
  X(IsModelGuiIntTblInherited, MODEL_GUI_INT_TBL)             \
  X(IsModelGuiNiInherited, MODEL_GUI_NI)                      \
  X(IsModelGuiNiTblInherited, MODEL_GUI_NI_TBL)               \
  X(IsModelBrowserInherited, MODEL_BROWSER)                   \
  X(IsModelBrowserTblInherited, MODEL_BROWSER_TBL)            \
  X(IsModelHtmlInherited, MODEL_HTML)                         \
  X(IsCellModelInherited, CELL_MODEL)

// Member declarations of a receiver from its tables.
#define PACC_DECL_READER(name, id, k) pacc_t<PACC::k> name();
#define PACC_DECL_LENGTH(name, id, f) int32_t name();
#define PACC_DECL_WRITER(name, id, k, off) void name(pacc_t<PACC::k> value);
#define PACC_DECL_INHERITED(name, id) bool name() const;
