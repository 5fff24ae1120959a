// A data module for tests: installed in place of the QX Server's behind the
// Drm* entry points (driver/Sources/drm_entries.h), it keeps in memory what
// the server's module does not offer and passes the rest to it.
//
// What it holds comes from a setup file named by the environment variable
// QX_TESTDM, read anew at every session's start; one line a fact, fields
// separated by blanks, "-" a NULL:
//   info ITEM VALUE            the 32-bit answer of a session information
//                              item (the capability items and the rest)
//   fk PKTABLE PKCOLUMN FKTABLE FKCOLUMN SEQ UPDATE DELETE FKNAME PKNAME
//                              a row of the foreign-key catalog
//   tablepriv TABLE GRANTOR GRANTEE CODE GRANTABLE
//   columnpriv TABLE COLUMN GRANTOR GRANTEE CODE GRANTABLE
//                              rows of the privilege catalogs
//   procedure NAME [closed]    a stored procedure ("closed": listed, but it
//                              cannot be opened)
//   proccolumn PROCEDURE NAME KIND TYPE LENGTH ATTRIBUTES
//                              a column of a procedure's column catalog
//   log PATH                   where the calls it takes itself are written,
//                              one a line (definitions and the like)
//   refuse ENTRY CODE          the entry (DrmCreateTable, DrmCreateColumn,
//                              DrmCreateIndex, DrmDeleteIndex, DrmDeleteTable)
//                              answers CODE; definitions are otherwise
//                              taken and only logged
//   index ...                  an index over several columns
//                              (testdm_keys.h)
//   procrow ..., procfail ...  result rows of a procedure
//                              (testdm_proc.h)
//   decimal ..., char ..., binary ...
//                              other column types of the server's tables
//                              (testdm_types.h)
//   info 127 1                 views kept by this module (testdm_views.h)
//   info 119 MASK, join accept joins offered to it, made by it
//                              (testdm_join.h)
//   predicate ...              vendor predicates (testdm_preds.h)
//   table ..., column ...      tables and columns named apart from the
//                              server's, in another letter case
//                              (testdm_names.h)
// Table names of the rows compare with a table opened through the server's
// module without regard to case.
//
// Linked into the test flavour of the driver library (libsqldriver_testdm),
// it installs itself when the library loads; in-process tests call
// QxTestDmInstall themselves.
#pragma once

void QxTestDmInstall();
void QxTestDmUninstall();
