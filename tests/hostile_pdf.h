#pragma once

// Small PDF files that cost a viewer far more than their size: a page whose content stream
// inflates to many times the file (zeros compress about a thousand to one), and a document of
// a great many pages. Written by hand, object by object, so no PDF library is involved.

#include <unistd.h>
#include <zlib.h>

#include <QByteArray>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/resident_memory.h"

namespace testing_support {

namespace detail {

inline QByteArray pdfFromObjects(const std::vector<QByteArray>& objects) {
  QByteArray out("%PDF-1.4\n");
  std::vector<qsizetype> offsets;
  offsets.reserve(objects.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += QByteArray::number(qulonglong(i + 1)) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const qsizetype xref = out.size();
  out += "xref\n0 " + QByteArray::number(qulonglong(objects.size() + 1)) + "\n0000000000 65535 f \n";
  for (qsizetype offset : offsets) out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
  out += "trailer\n<< /Size " + QByteArray::number(qulonglong(objects.size() + 1)) + " /Root 1 0 R >>\nstartxref\n" +
         QByteArray::number(xref) + "\n%%EOF\n";
  return out;
}

inline QByteArray stream(const QByteArray& data, bool flate) {
  return "<< /Length " + QByteArray::number(data.size()) + (flate ? " /Filter /FlateDecode" : "") + " >>\nstream\n" +
         data + "\nendstream";
}

// A zlib stream of `megabytes` MiB of zeros, made a MiB at a time.
inline QByteArray deflatedZeros(int megabytes) {
  z_stream z{};
  if (deflateInit(&z, Z_BEST_COMPRESSION) != Z_OK) throw std::runtime_error("deflateInit");
  const std::vector<unsigned char> zeros(1 << 20, 0);
  std::vector<unsigned char> chunk(1 << 16);
  QByteArray out;
  for (int i = 0; i <= megabytes; ++i) {
    const bool last = i == megabytes;
    z.next_in = const_cast<unsigned char*>(zeros.data());
    z.avail_in = last ? 0 : uInt(zeros.size());
    do {
      z.next_out = chunk.data();
      z.avail_out = uInt(chunk.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      out.append(reinterpret_cast<const char*>(chunk.data()), qsizetype(chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  return out;
}

}  // namespace detail

// `pages` pages of 200 × 300 points, each with a blue square at its upper and its lower left.
inline QByteArray manyPagePdf(int pages) {
  std::vector<QByteArray> objects;
  objects.reserve(size_t(2 + 2 * pages));
  objects.push_back("<< /Type /Catalog /Pages 2 0 R >>");
  QByteArray kids;
  kids.reserve(pages * 10);
  for (int i = 0; i < pages; ++i) kids += QByteArray::number(3 + 2 * i) + " 0 R ";
  objects.push_back("<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages) + " >>");
  for (int i = 0; i < pages; ++i) {
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents " +
                      QByteArray::number(4 + 2 * i) + " 0 R >>");
    objects.push_back(detail::stream("0 0 1 rg 10 190 100 100 re f 10 10 100 100 re f", false));
  }
  return detail::pdfFromObjects(objects);
}

// One page whose content stream inflates to `megabytes` MiB of zeros (the file is about a
// thousandth of that).
inline QByteArray inflatingPdf(int megabytes) {
  return detail::pdfFromObjects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 300] /Contents 4 0 R >>",
                                 detail::stream(detail::deflatedZeros(megabytes), true)});
}

}  // namespace testing_support
