package com.velkorin.util;

import java.io.ByteArrayInputStream;
import java.io.ByteArrayOutputStream;
import java.io.IOException;
import java.io.ObjectInputFilter;
import java.io.ObjectInputStream;
import java.io.ObjectOutputStream;

/**
 * The engine's object serialisation: the platform's standard object streams.
 * Reading goes through a filter (the system property "quarn.serialFilter",
 * in the JDK's filter syntax, else value classes of java.lang, java.util,
 * java.math and java.time and their arrays only), so that bytes from outside
 * cannot make any other class run code while they are read.
 */
public final class SerializeHelper {
    public static final String DEFAULT_FILTER =
        "maxdepth=20;maxrefs=10000;maxbytes=1048576;maxarray=100000;"
        + "java.lang.*;java.util.*;java.math.*;java.time.*;!*";

    private SerializeHelper() {}

    static ObjectInputFilter filter() {
        String pattern = System.getProperty("quarn.serialFilter");
        if (pattern == null || pattern.trim().isEmpty()) pattern = DEFAULT_FILTER;
        return ObjectInputFilter.Config.createFilter(pattern);
    }

    public static Object DeserializeObject(byte[] bytes) throws IOException, ClassNotFoundException {
        if (bytes == null || bytes.length == 0) return null;
        try (ObjectInputStream in = new ObjectInputStream(new ByteArrayInputStream(bytes))) {
            in.setObjectInputFilter(filter());
            return in.readObject();
        }
    }

    public static byte[] SerializeObject(Object object) throws IOException {
        ByteArrayOutputStream bytes = new ByteArrayOutputStream();
        try (ObjectOutputStream out = new ObjectOutputStream(bytes)) {
            out.writeObject(object);
        }
        return bytes.toByteArray();
    }
}
