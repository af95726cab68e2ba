using System;
using System.Collections.Generic;
using System.IO;

namespace Halvic
{
    // The copy the runtime loads by name, and the file it came from.
    internal static class PrimaryLibrary
    {
        private static readonly object Gate = new object();
        private static ILibraryFunctions functions;
        private static string loadedFile;

        public static ILibraryFunctions Functions
        {
            get
            {
                lock (Gate)
                {
                    if (functions == null) functions = Choose();
                    return functions;
                }
            }
        }

        // A failed load is not kept: the library may be put in place later.
        private static ILibraryFunctions Choose()
        {
            var failures = new List<string>();
#if !UNITY_5_3_OR_NEWER
            // Unity binds "Halvic" to the package's plugin; elsewhere the
            // runtime name comes first, so that the runtime package alone
            // suffices. A libHalvic.so put beside the program, without the
            // other name, is the one meant: the runtime name would pass it by
            // for the system's.
            if (Platform.IsLinux && !OnlyDevelopmentNameBesideProgram())
            {
                try
                {
                    var runtimeName = new RuntimeNameImports();
                    runtimeName.Read();
                    return runtimeName;
                }
                catch (DllNotFoundException error)
                {
                    failures.Add(error.Message);
                }
            }
#endif
            try
            {
                var byName = new DefaultNameImports();
                byName.Read();
                return byName;
            }
            catch (DllNotFoundException error)
            {
                failures.Add(error.Message);
                throw new DllNotFoundException("The Halvic library could not be loaded (" +
                                               string.Join("; ", failures.ToArray()) + ")", error);
            }
        }

        private static bool OnlyDevelopmentNameBesideProgram()
        {
            string folder = Path.GetDirectoryName(typeof(PrimaryLibrary).Assembly.Location);
            if (string.IsNullOrEmpty(folder)) return false;
            return File.Exists(Path.Combine(folder, "libHalvic.so")) &&
                   !File.Exists(Path.Combine(folder, RuntimeNameImports.Name));
        }

        // The file of the loaded copy, asked of the system's loader; null
        // where it cannot tell.
        // Kept once known: the copy loaded by name stays, while its soname
        // names the private copies too once they are loaded.
        public static string LoadedFile()
        {
            ILibraryFunctions bound = Functions;
            lock (Gate)
            {
                if (loadedFile != null) return loadedFile;
            }
            try
            {
                string found = Loader.FileOfLoaded(LoadedCandidates(bound is RuntimeNameImports));
                lock (Gate) loadedFile = found;
                return found;
            }
            catch (Exception)
            {
                // A system without the calls (or names) asked for.
                return null;
            }
        }

        // The names the loaded copy answers to, most exact first: the path
        // beside the program where the runtime looks first (the loader
        // matches a path to the file loaded from it, and to no other), the
        // bare name it asked for, then the soname, which matches however the
        // runtime found it.
        private static string[] LoadedCandidates(bool byRuntimeName)
        {
            if (Platform.IsWindows) return new[] { "Halvic.dll" };
            string folder = Path.GetDirectoryName(typeof(PrimaryLibrary).Assembly.Location) ?? "";
            if (Platform.IsMacOS)
                return new[] { Path.Combine(folder, "libHalvic.dylib"), "libHalvic.dylib", "libHalvic.1.dylib" };
            if (byRuntimeName)
                return new[] { Path.Combine(folder, RuntimeNameImports.Name), RuntimeNameImports.Name };
            return new[] { Path.Combine(folder, "libHalvic.so"), "libHalvic.so", RuntimeNameImports.Name };
        }
    }
}
