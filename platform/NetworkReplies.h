#pragma once

class QNetworkReply;

namespace ostrevane {

// Whether `reply` failed because the server compressed its body (a Content-Encoding other than identity) and
// the body could not be expanded: it is damaged, or not in the encoding it names. Qt reports that as
// UnknownContentError in a reply whose status is a success; its words for it are translated and may stop at a
// colon, so the error's code and the reply's headers decide, never the words.
bool compressedBodyNotExpanded(const QNetworkReply& reply);

} // namespace ostrevane
