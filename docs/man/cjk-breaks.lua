-- Used by pandoc for the man pages (see CMake's man page rules).
-- groff breaks lines only at spaces, and Japanese text has none: allow a break after every
-- Japanese character, except before the marks that must not begin a line.
local function is_wide(code)
  return (code >= 0x3000 and code <= 0x9FFF) or (code >= 0xF900 and code <= 0xFAFF)
      or (code >= 0xFF00 and code <= 0xFFEF)
end

local no_line_start = {}
for _, mark in ipairs({ "、", "。", "，", "．", "）", "」", "』", "】", "ー", "ぁ", "ぃ", "ぅ",
                        "ぇ", "ぉ", "っ", "ゃ", "ゅ", "ょ", "ァ", "ィ", "ゥ", "ェ", "ォ", "ッ",
                        "ャ", "ュ", "ョ", "・", "～", "゙", "゚", ")", ",", "." }) do
  no_line_start[utf8.codepoint(mark)] = true
end

function Str(element)
  if FORMAT ~= "man" then return nil end
  local codes = {}
  for _, code in utf8.codes(element.text) do codes[#codes + 1] = code end
  local out, run = {}, {}
  for i, code in ipairs(codes) do
    run[#run + 1] = utf8.char(code)
    local next_code = codes[i + 1]
    if is_wide(code) and next_code and not no_line_start[next_code] then
      out[#out + 1] = pandoc.Str(table.concat(run))
      out[#out + 1] = pandoc.RawInline("man", "\\:")
      run = {}
    end
  end
  if #out == 0 then return nil end
  if #run > 0 then out[#out + 1] = pandoc.Str(table.concat(run)) end
  return out
end

-- An option such as --where-not is never split at its hyphens. Japanese text is set flush
-- left: stretching its few spaces to fill lines opens gaps.
function Pandoc(doc)
  if FORMAT ~= "man" then return nil end
  table.insert(doc.blocks, 1, pandoc.RawBlock("man", ".cflags 0 - \\- \\[hy]"))
  if pandoc.utils.stringify(doc.meta.lang or "") == "ja" then
    table.insert(doc.blocks, 1, pandoc.RawBlock("man", ".ad l"))
  end
  return doc
end
